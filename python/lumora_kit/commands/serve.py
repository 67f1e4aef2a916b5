"""`lumora serve`: the panel for one camera (its reader is the pump into the
panel's output, always reconnecting)."""

from __future__ import annotations

import argparse
import sys

from ..camera import Camera
from ..devices import find_camera
from ..errors import LumoraError
from .common import EXIT_OK, PROG


def run(args: argparse.Namespace, as_json: bool) -> int:
    from ..serve import non_local_warning, serve  # the web framework loads only here

    find_camera(args.camera)  # an unknown camera is bad input
    warning = non_local_warning(args.host)
    if warning:
        print(f"{PROG} serve: {warning}", file=sys.stderr, flush=True)
    with Camera(args.camera) as cam:
        try:
            serve(cam, args.host, args.port)
        except OSError as error:
            reason = error.strerror or str(error)  # "Address already in use", "Name or service not known"
            raise LumoraError(f"cannot listen on {args.host} port {args.port}: {reason}") from None
    return EXIT_OK
