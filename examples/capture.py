"""Opens the first camera, sets 640x480 UYVY, takes 100 frames and prints the
rate at which they arrived.

Needs only lumora itself (pip install lumora).

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python examples/capture.py

Without LUMORA_VIRTUAL_CAMERAS it uses the first real camera.
"""

from __future__ import annotations

import sys
import time

import lumora

FRAMES = 100
WIDTH, HEIGHT, PIXEL_FORMAT = 640, 480, "UYVY"


def main() -> int:
    manager = lumora.DeviceManager()
    count = manager.getDeviceCount()
    if len(count) != 2:  # (False,): no camera
        print("no camera found", file=sys.stderr)
        return 1
    for index in range(count[1]):
        info = manager.getDeviceInfo(index)
        if len(info) == 6:
            _, name, vid, pid, path, _ = info
            print(f"camera {index}: {name} (VID {vid or '-'}, PID {pid or '-'}) {path}")

    cam = lumora.Cam()
    (code,) = cam.OpenDevice(0)
    if code != lumora.Result.Ok:
        print(f"could not open camera 0 (code {code})", file=sys.stderr)
        return 1
    try:
        formats: list[tuple[str, int, int, int]] = []
        while (properties := cam.getCameraProperties(len(formats)))[0] is not None:
            formats.append(properties)
        print()
        for fourcc, width, height, fps in formats:
            print(f"native format: {fourcc.rstrip(chr(0))} {width}x{height} at {fps} fps")

        if cam.setFormat(WIDTH, HEIGHT, PIXEL_FORMAT) != (True,):
            print(f"camera 0 does not offer {WIDTH}x{HEIGHT} {PIXEL_FORMAT}", file=sys.stderr)
            return 1
        received = 0
        started = time.monotonic()
        while received < FRAMES:
            frame = cam.getframe()
            if frame[0] is not None:  # (width, height, pixel format, size, 1)
                width, height, pixel_format, size, _ = frame
                received += 1
        elapsed = time.monotonic() - started
        print()
        print(f"{received} frames of {width}x{height} {pixel_format.rstrip(chr(0))} "
              f"({size} bytes) in {elapsed:.2f} s: {received / elapsed:.1f} fps")
    finally:
        cam.closeDevice()
    return 0


if __name__ == "__main__":
    sys.exit(main())
