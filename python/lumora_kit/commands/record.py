"""`lumora record`: cameras to video files (`record`, a pump per camera into
the RecordingFile output)."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ..devices import find_camera
from ..formats import ModeRequest
from .common import EXIT_FAILED, EXIT_INTERRUPTED, EXIT_OK, BadInput, emit_json, fail, size_argument


def run(args: argparse.Namespace, as_json: bool) -> int:
    from ..recording import named_twice, record  # PyAV and the workers load only here

    out = Path(args.out)
    if out.exists() and not out.is_dir():
        raise BadInput(f"--out {args.out!r} is not a directory")
    size = size_argument(args.size)
    # An unknown camera, or one named twice, is bad input, before the directory is made.
    twice = named_twice(args.cameras, [find_camera(which) for which in args.cameras])
    if twice:
        raise BadInput(twice)
    mode = None if size is None and args.pixel_format is None and args.fps is None else (
        ModeRequest(size, args.pixel_format, args.fps)
    )  # fmt: skip
    # A mode a camera does not offer is a FormatError (bad input), raised before any file is made.
    summary = record(
        args.cameras, out, seconds=args.seconds, count=args.count, force=args.force, codec=args.codec,
        timeout=args.timeout, progress=None, format=mode, reconnect=args.reconnect,
    )  # fmt: skip
    if as_json:
        emit_json(summary.to_dict())
    else:
        for recording in summary.recordings:
            print(recording.describe(), file=sys.stderr)
    if summary.interrupted:
        fail("interrupted; every file is finished up to its last frame")
        return EXIT_INTERRUPTED
    return EXIT_OK if summary.ok else EXIT_FAILED
