"""`lumora stream`: cameras served over RTSP or pushed to a server (a pump
per camera into its feed or its push)."""

from __future__ import annotations

import argparse
import contextlib

from ..camera import Camera
from ..devices import find_camera
from .common import EXIT_FAILED, EXIT_INTERRUPTED, EXIT_OK, BadInput, choose_format, fail, size_argument


def run(args: argparse.Namespace, as_json: bool) -> int:
    from ..stream import command  # GStreamer loads only here
    from ..stream.push import push_target

    try:
        if args.push is not None:
            push_target(args.push)
            if len(args.cameras) > 1 and "{name}" not in args.push:
                raise ValueError("with several cameras, put {name} in the URL (it becomes cam0, cam1, ...)")
        else:
            host, port = command.parse_listen(args.rtsp)
    except ValueError as error:
        raise BadInput(f"--{'push' if args.push is not None else 'rtsp'}: {error}") from None
    size = size_argument(args.size)
    for which in args.cameras:
        find_camera(which)  # an unknown camera is bad input
    with contextlib.ExitStack() as stack:
        cameras = [stack.enter_context(Camera(which, reconnect=args.reconnect)) for which in args.cameras]
        for cam in cameras:
            choose_format(cam, size, args.pixel_format, args.fps)
        if args.push is not None:
            interrupted, ended = command.push_cameras(
                cameras, args.push, bitrate_kbps=args.bitrate, say=command.print_line
            )
        else:
            interrupted, ended = command.stream_cameras(
                cameras, host=host, port=port, credentials_file=args.credentials_file, anonymous=args.no_auth,
                bitrate_kbps=args.bitrate, say=command.print_line,
            )  # fmt: skip
    for reason in ended.values():
        fail(reason)
    if interrupted:
        return EXIT_INTERRUPTED
    return EXIT_FAILED if ended else EXIT_OK
