"""`lumora grab`: frames of one camera saved to a folder (`grab_frames`, the
pump into the ImageFiles output)."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ..camera import Camera
from ..devices import find_camera
from ..formats import parse_size
from ..wording import counted
from .common import EXIT_INTERRUPTED, EXIT_OK, BadInput, choose_format, emit_json, fail


def run(args: argparse.Namespace, as_json: bool) -> int:
    from ..grab import grab_frames  # numpy and the progress bar load only here

    size = None
    if args.size is not None:
        try:
            size = parse_size(args.size)
        except ValueError as error:
            raise BadInput(str(error)) from None
    if args.quality is not None and not args.jpeg:
        raise BadInput("--quality is for --jpeg")
    out = Path(args.out)
    if out.exists() and not out.is_dir():
        raise BadInput(f"--out {args.out!r} is not a directory")
    find_camera(args.camera)  # an unknown camera is bad input, before the directory is made
    out.mkdir(parents=True, exist_ok=True)
    with Camera(args.camera) as cam:
        chosen = choose_format(cam, size, args.pixel_format, args.fps)
        written, interrupted = grab_frames(cam, out, args.count, raw=args.raw, timeout=args.timeout,
                                           force=args.force, expected=chosen, image="jpeg" if args.jpeg else "png",
                                           quality=args.quality)  # fmt: skip
    if as_json:
        emit_json(
            {
                "camera": cam.info.to_dict(),
                "format": chosen.to_dict(),
                "interrupted": interrupted,
                "frames": [w.to_dict() for w in written],
            }
        )
    elif not sys.stderr.isatty():
        print(f"{counted(len(written), 'frame')} of {chosen} written to {out}", file=sys.stderr)
    if interrupted:
        fail(f"interrupted; {counted(len(written), 'frame')} written to {out}")
        return EXIT_INTERRUPTED
    return EXIT_OK
