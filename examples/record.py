"""Record N frames as they come, each to a file of its own, with a CSV of
their sequence numbers and timestamps.

Needs only lumora itself (pip install lumora).

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python examples/record.py --count 30 --out recording

The frames are written as the camera delivers them (raw bytes; see
lumora_kit.frame_array to read one back into an array).
"""

from __future__ import annotations

import argparse
import csv
import sys
from pathlib import Path

from lumora_kit import Camera, LumoraError


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--camera", default="0", help="index, device path or name (default 0)")
    parser.add_argument("--count", type=int, default=30, help="frames to record (default 30)")
    parser.add_argument("--out", type=Path, default=Path("recording"), help="directory (default ./recording)")
    args = parser.parse_args(argv)

    args.out.mkdir(parents=True, exist_ok=True)
    rows: list[tuple[int, int, float, str]] = []
    try:
        with Camera(args.camera) as cam:
            print(f"recording {args.count} frame{'' if args.count == 1 else 's'} of {cam.format} from {cam.info.name}")
            for number, frame in enumerate(cam.frames(args.count)):
                name = f"frame-{number:05d}-{frame.pixel_format}-{frame.width}x{frame.height}.raw"
                (args.out / name).write_bytes(frame.image.tobytes())
                rows.append((number, frame.sequence, frame.timestamp, name))
    except LumoraError as error:
        print(f"record: {error}", file=sys.stderr)
        return 1
    finally:
        with open(args.out / "timestamps.csv", "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["frame", "sequence", "timestamp_s", "file"])
            writer.writerows((n, s, f"{t:.6f}", f) for n, s, t, f in rows)
    if len(rows) > 1:
        span = rows[-1][2] - rows[0][2]
        print(f"{len(rows)} frames in {span:.3f} s ({(len(rows) - 1) / span:.1f} fps) written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
