"""Two cameras at once: frames matched by capture time, then a recording of
both, one video file per camera.

Needs only lumora itself (pip install lumora).

    LUMORA_VIRTUAL_CAMERAS=examples/virtual-cameras.json python examples/rig.py --count 30 --out takes

Each camera is read by a thread of its own in this process, so the script
needs no main guard; `CameraGroup(..., processes=True)` would run each in a
worker process instead.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import lumora_kit
from lumora_kit import CameraGroup, LumoraError


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cameras", nargs="+", default=["0", "1"], help="indices, paths or names (default 0 1)")
    parser.add_argument("--count", type=int, default=30, help="matched sets to read, frames to record (default 30)")
    parser.add_argument("--out", type=Path, default=Path("takes"), help="directory for the videos (default ./takes)")
    args = parser.parse_args(argv)

    try:
        with CameraGroup(args.cameras) as group:
            names = ", ".join(c.info.name for c in group)
            widest = 0.0
            for frames in group.frames(args.count):
                stamps = [f.timestamp for f in frames]
                widest = max(widest, max(stamps) - min(stamps))
            sets = "matched set" if args.count == 1 else "matched sets"
            print(f"{args.count} {sets} from {names}; frames at most {widest * 1000:.1f} ms apart")
        summary = lumora_kit.record(args.cameras, args.out, count=args.count, force=True)
    except LumoraError as error:
        print(f"rig: {error}", file=sys.stderr)
        return 1
    for recording in summary.recordings:
        print(recording.describe())
    return 0 if summary.ok else 1


if __name__ == "__main__":
    sys.exit(main())
