"""Open the first camera, print its controls, and change one.

Needs only lumora itself (pip install lumora).

Reads control ids 0 to 20 and prints name, value, range, step, default and
mode of each control the camera offers; then sets brightness one step up,
reads it back and puts the old value back.

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python3 examples/controls.py

The module writes its own progress lines to standard output as well.
"""

from __future__ import annotations

import sys

import lumora

# Names of the control ids a read accepts, in id order.
CONTROL_NAMES = [
    "brightness", "contrast", "hue", "saturation", "sharpness", "gamma",
    "colour enable", "white balance", "backlight compensation", "gain",
    "digital multiplier", "digital multiplier limit", "white balance component",
    "power-line frequency", "pan", "tilt", "roll", "zoom", "exposure", "iris", "focus",
]
MODES = {1: "auto", 2: "manual"}
BRIGHTNESS = 0


def read_control(cam: lumora.Cam, control_id: int) -> lumora.UVCProp | None:
    """The control's UVCProp, or None when the camera does not offer it."""
    prop = lumora.UVCProp()
    status = cam.getUVCControl(control_id, prop)[0]
    return prop if status == "Ok" else None


def main() -> int:
    manager = lumora.DeviceManager()
    found = manager.getDeviceCount()
    if not found[0]:
        print("no camera found (set LUMORA_VIRTUAL_CAMERAS for a virtual one)")
        return 1
    info = manager.getDeviceInfo(0)
    if len(info) != 6:  # (False,): the camera went away meanwhile
        print("camera 0 is gone")
        return 1
    _, name, vid, pid, _, _ = info

    cam = lumora.Cam()
    (code,) = cam.OpenDevice(0)
    if code != lumora.Result.Ok:
        print(f"could not open {name}: code {code}")
        return 1
    try:
        controls = {i: read_control(cam, i) for i in range(len(CONTROL_NAMES))}

        change = None
        old = controls[BRIGHTNESS]
        if old is not None:
            wanted = min(old.cur + max(old.step, 1), old.max)
            (result,) = cam.setUVCControl(BRIGHTNESS, wanted, False)
            now = read_control(cam, BRIGHTNESS)
            cam.setUVCControl(BRIGHTNESS, old.cur, False)
            change = (old.cur, wanted, result, now.cur if now else None)
    finally:
        cam.closeDevice()

    print(f"\n\n{name} (VID {vid}, PID {pid})")
    print(f"{'id':>3} {'control':<26}{'value':>8}{'min':>8}{'max':>8}{'step':>6}{'default':>9}  mode")
    for control_id, prop in controls.items():
        label = CONTROL_NAMES[control_id]
        if prop is None:
            print(f"{control_id:>3} {label:<26}{'-':>8}  (not offered)")
            continue
        mode = MODES.get(prop.automan, str(prop.automan))
        print(f"{control_id:>3} {label:<26}{prop.cur:>8}{prop.min:>8}{prop.max:>8}"
              f"{prop.step:>6}{prop.default_val:>9}  {mode}")
    if change is None:
        print("\nbrightness is not offered; nothing set")
    else:
        before, wanted, result, after = change
        print(f"\nbrightness {before} -> {wanted}: {result.name}, read back {after}, restored {before}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
