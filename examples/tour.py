"""A tour of lumora through its kit: the cameras, the first one's modes, a
frame saved as a PNG, the rate at which frames arrived, and the controls.

Needs only lumora itself (pip install lumora).

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python examples/tour.py --out tour

Uses the first camera (or --camera, by index, path or name) in the mode it
opens in. The module's own progress lines stay off (examples/capture.py
shows them).
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from lumora_kit import Camera, LumoraError, list_cameras
from lumora_kit.png import write_png

# Long enough to measure a rate of a few frames a second.
MEASURE_S = 2.0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--camera", default="0", help="index, device path or name (default 0)")
    parser.add_argument("--out", type=Path, default=Path("tour"), help="directory for the PNG (default ./tour)")
    args = parser.parse_args(argv)

    cameras = list_cameras()
    if not cameras:
        print("tour: no camera found", file=sys.stderr)
        return 1
    print("Cameras:")
    width = max(len(info.name) for info in cameras)
    for info in cameras:
        print(f"  {info.index}  {info.name:<{width}}  {info.vid or '----'}:{info.pid or '----'}")

    try:
        with Camera(args.camera) as cam:
            print(f"\nModes of {cam.info.name}:")
            for mode in cam.formats:
                print(f"  {mode.pixel_format:<5} {mode.width:>5}x{mode.height:<5} {mode.fps_text:>6} fps")
            mode = cam.format

            frame = cam.read(timeout=5.0)
            args.out.mkdir(parents=True, exist_ok=True)
            png = (args.out / "frame.png").resolve()
            write_png(png, frame.to_rgb())
            print(f"\nA frame in {mode}: saved as {png}")

            start = time.monotonic()
            received = 0
            while time.monotonic() - start < MEASURE_S:
                cam.read(timeout=5.0)
                received += 1
            rate = received / (time.monotonic() - start)
            print(f"Received {received} frame{'' if received == 1 else 's'} in {MEASURE_S:g} s: "
                  f"{rate:.1f} frames a second")

            print("\nControls:")
            for control in cam.controls.all():
                # value_text says what a value means: "-6 (1/64 s)", "1 (50 Hz)".
                mode_text = "auto" if control.automatic else "manual"
                print(f"  {control.name:<24} {control.value_text:<14} ({control.min}..{control.max}, "
                      f"default {control.default}, {mode_text})")
    except LumoraError as error:
        print(f"tour: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
