"""Take a few frames from a camera and save each as a PNG.

Needs only lumora itself (pip install lumora).

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python examples/preview.py --out preview

Uses the first camera (or --camera, by index, path or name) in 640x480 UYVY
when it offers that, else in its current format.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from lumora_kit import Camera, FormatError, LumoraError
from lumora_kit.png import write_png


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--camera", default="0", help="index, device path or name (default 0)")
    parser.add_argument("--count", type=int, default=5, help="frames to save (default 5)")
    parser.add_argument("--out", type=Path, default=Path("preview"), help="directory (default ./preview)")
    args = parser.parse_args(argv)

    args.out.mkdir(parents=True, exist_ok=True)
    try:
        with Camera(args.camera) as cam:
            try:
                cam.set_format(640, 480, "UYVY")
            except FormatError as error:
                print(f"keeping {cam.format}: {error}")
            for number, frame in enumerate(cam.frames(args.count)):
                rgb = frame.to_rgb()
                path = args.out / f"preview-{number:03d}.png"
                write_png(path, rgb)
                print(f"{path}: {frame.width}x{frame.height} {frame.pixel_format} #{frame.sequence}, "
                      f"mean brightness {rgb.mean():.1f}")
    except LumoraError as error:
        print(f"preview: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
