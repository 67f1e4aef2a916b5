"""What makes a camera the same camera when it comes back: the panel opens a
replugged camera again only if this matches the one it served, never another
camera that took its index meanwhile."""

from __future__ import annotations

from ..devices import CameraInfo


def camera_identity(info: CameraInfo) -> tuple[str, ...]:
    """The listing's fields that name one device: its path (unique per
    device while it is plugged in), name and USB ids; never its index."""
    return (info.path.upper(), info.name, info.vid.upper(), info.pid.upper())
