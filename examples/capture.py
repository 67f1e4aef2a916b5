"""Opens the first camera, sets 640x480 UYVY, takes 100 frames and prints the
rate at which they arrived.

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
    if not count[0]:
        print("no camera found", file=sys.stderr)
        return 1
    for index in range(count[1]):
        found, name, vid, pid, path, _ = manager.getDeviceInfo(index)
        print(f"camera {index}: {name} (VID {vid or '-'}, PID {pid or '-'}) {path}")

    cam = lumora.Cam()
    (code,) = cam.OpenDevice(0)
    if code != lumora.Result.Ok:
        print(f"could not open camera 0 (code {code})", file=sys.stderr)
        return 1
    try:
        formats = []
        while (properties := cam.getCameraProperties(len(formats)))[0] is not None:
            formats.append(properties)
        print()
        for pixel_format, width, height, fps in formats:
            print(f"native format: {pixel_format.rstrip(chr(0))} {width}x{height} at {fps} fps")

        if cam.setFormat(WIDTH, HEIGHT, PIXEL_FORMAT) != (True,):
            print(f"camera 0 does not offer {WIDTH}x{HEIGHT} {PIXEL_FORMAT}", file=sys.stderr)
            return 1
        received = 0
        started = time.monotonic()
        while received < FRAMES:
            width, height, pixel_format, size, code = cam.getframe()
            if code == lumora.Result.Ok:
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
