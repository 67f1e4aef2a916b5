"""A USB Video Class camera emulated in user space for the VM suite.

The camera is the device side of USB/IP: one end of a socket pair handed to
the kernel's virtual host controller (vhci-hcd), so ``uvcvideo`` drives it as
it drives a camera on a real USB port. ``python3 -m uvcemu CAMERA.json ...``
runs it; tests talk to it through ``uvc_rig.Rig``. docs/linux-cameras.md
describes the camera description and the commands.
"""
