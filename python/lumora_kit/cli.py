"""The `lumora` command: what a camera offers, its controls, grabbing frames,
recording video files.

Exit status: 0 done, 1 the camera failed (did not open, sent no frames,
refused a value or a read, went away), 2 bad input (unknown camera,
control, format or value, a size that does not parse), 130 interrupted.
Every error is one line on standard error. The subcommands that move
frames (grab, record, serve, stream) are in commands/, each a thin layer
over the pump.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import sys
import warnings
from collections.abc import Sequence
from fractions import Fraction
from typing import Any, NoReturn

from . import __version__, monitor, stop_signals
from .camera import Camera
from .commands import grab, record, serve, stream
from .commands.common import (
    EXIT_BAD_INPUT, EXIT_FAILED, EXIT_INTERRUPTED, EXIT_OK, PROG, BadInput, emit_json, fail, writes_utf8,
)  # fmt: skip
from .controls import CONTROL_NAMES, EXPOSURE_NAMES, MENU_CONTROLS, Control, control_name, parse_seconds
from .devices import list_cameras
from .errors import CameraNotFoundError, ControlError, FormatError, LumoraError, VirtualCameraWarning
from .formats import Format

# `lumora set N brightness=default`: the control's default value.
_DEFAULT_WORD = "default"


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line instead of argparse's usage block.
        self.exit(EXIT_BAD_INPUT, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _build_parser() -> argparse.ArgumentParser:
    common = _Parser(add_help=False)
    common.add_argument("--json", action="store_true", default=argparse.SUPPRESS, help="print JSON for scripts")
    parser = _Parser(
        prog=PROG,
        description="List cameras, show their formats and controls, set controls, grab frames.",
        parents=[common],
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    camera_help = "camera index, node (/dev/video0), serial=..., port=..., /dev/v4l link, device path or name (see `lumora list`)"

    commands.add_parser("list", parents=[common], help="list the cameras")

    formats = commands.add_parser("formats", parents=[common], help="a camera's native formats")
    formats.add_argument("camera", help=camera_help)

    controls = commands.add_parser("controls", parents=[common], help="a camera's controls")
    controls.add_argument("camera", help=camera_help)

    setter = commands.add_parser(
        "set",
        parents=[common],
        help="set controls",
        description="Write control values (NAME=VALUE, manual mode; NAME=default for the default), or switch "
        "controls to automatic (NAME --auto) or manual (NAME --manual). Every item is checked before any is written.",
    )
    setter.add_argument("camera", help=camera_help)
    setter.add_argument("items", nargs="+", metavar="NAME=VALUE",
                        help="e.g. brightness=140, brightness=default, exposure=1/100 (a time: 1/100, 0.01s)")
    mode = setter.add_mutually_exclusive_group()
    mode.add_argument("--auto", action="store_true", help="switch the named controls to automatic mode")
    mode.add_argument("--manual", action="store_true", help="switch the named controls to manual mode")

    grab = commands.add_parser(
        "grab",
        parents=[common],
        help="save frames",
        description="Save frames as PNG, as JPEG with --jpeg (an MJPG frame as the camera sent it unless --quality "
        "is given), or the frame bytes with --raw. Files of an earlier run are not "
        "overwritten without --force. Ctrl-C (or SIGTERM, SIGHUP) stops, keeping what was written.",
    )
    grab.add_argument("camera", help=camera_help)
    _add_mode_arguments(grab)
    grab.add_argument("--count", type=_positive_int, default=1, help="how many frames (default 1)")
    grab.add_argument("--out", default=".", help="directory to write into (default: here)")
    kind = grab.add_mutually_exclusive_group()
    kind.add_argument("--jpeg", action="store_true", help="write JPEG files, not PNG")
    kind.add_argument("--raw", action="store_true", help="write the frame bytes as they came, not PNG")
    grab.add_argument("--quality", type=_quality, help="JPEG quality, 1 to 100 (with --jpeg; default 85)")
    grab.add_argument("--force", action="store_true", help="overwrite files already there")
    grab.add_argument("--timeout", type=float, default=2.0, help="seconds to wait for each frame (default 2)")

    recorder = commands.add_parser(
        "record",
        parents=[common],
        help="record cameras to video files",
        description="Record one Matroska file per camera (camera-INDEX.mkv) with a sidecar of each frame's "
        "sequence number and capture time (camera-INDEX.jsonl). MJPG is stored as it came; raw formats are "
        "encoded losslessly (FFV1) or with H.264. --size, --format and --fps choose the mode of every camera named; "
        "each file declares its camera's exact rate. Ctrl-C (or SIGTERM, SIGHUP) stops, leaving every file finished.",
    )
    recorder.add_argument("cameras", nargs="+", metavar="camera", help=camera_help)
    _add_mode_arguments(recorder)
    length = recorder.add_mutually_exclusive_group(required=True)
    length.add_argument("--seconds", type=_positive_float, help="how long to record")
    length.add_argument("--count", type=_positive_int, help="how many frames per camera")
    recorder.add_argument("--out", required=True, help="directory to write into (made if missing)")
    recorder.add_argument("--force", action="store_true", help="overwrite files already there")
    recorder.add_argument("--codec", choices=("ffv1", "h264"), default="ffv1",
                          help="encoder for raw formats (default ffv1, lossless); MJPG is never re-encoded")  # fmt: skip
    recorder.add_argument("--timeout", type=_positive_float, default=2.0,
                          help="seconds to wait for a camera's frame before giving up on it (default 2)")  # fmt: skip
    recorder.add_argument("--reconnect", action="store_true",
                          help="when a camera is unplugged, wait for it and record on into its file once it is back")  # fmt: skip

    server = commands.add_parser(
        "serve",
        help="a web page to watch and tune a camera",
        description="Serve a page with the camera's live picture, its modes and controls, a histogram and "
        "snapshots. Listens on this machine only unless --host says otherwise. Ctrl-C stops.",
    )
    server.add_argument("camera", help=camera_help)
    server.add_argument("--port", type=_port, default=8080, help="TCP port (default 8080; 0 picks a free one)")
    server.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1, this machine only)")

    streamer = commands.add_parser(
        "stream",
        help="serve cameras over RTSP",
        description="Serve each camera at rtsp://HOST:PORT/camINDEX: MJPG as the camera sent it (RTP/JPEG), "
        "H.264 as it came, raw formats encoded to H.264; each frame's RTP timestamp is its capture time. "
        "Listens on this machine only unless --rtsp names another address, which then needs credentials "
        "(LUMORA_RTSP_CREDENTIALS=USER:PASSWORD in the environment, or --credentials-file) or --no-auth. "
        "Ctrl-C stops.",
    )
    streamer.add_argument("cameras", nargs="+", metavar="camera", help=camera_help)
    where = streamer.add_mutually_exclusive_group()
    where.add_argument("--rtsp", default="127.0.0.1:8554", metavar="[HOST:]PORT",
                       help="address to listen on (default 127.0.0.1:8554, this machine only; port 0 picks one)")  # fmt: skip
    where.add_argument("--push", metavar="URL",
                       help="send to a server instead: rtsp://, rtmp://, srt:// or udp:// ({name} becomes camINDEX)")  # fmt: skip
    _add_mode_arguments(streamer)
    streamer.add_argument("--bitrate", type=_positive_int, default=4000,
                          help="kbit/s of the H.264 that raw formats are encoded to (default 4000)")  # fmt: skip
    streamer.add_argument("--credentials-file", metavar="FILE",
                          help="a file only you can read holding USER:PASSWORD (instead of the environment)")  # fmt: skip
    streamer.add_argument("--reconnect", action="store_true",
                          help="when a camera is unplugged, wait for it and stream on once it is back")  # fmt: skip
    streamer.add_argument("--no-auth", action="store_true",
                          help="let anyone who can reach the address watch, without credentials")  # fmt: skip

    watch = commands.add_parser("monitor", help="print the module's debugger messages as they arrive")
    watch.add_argument("--pid", type=int, help="listen to this process only")
    return parser


def _add_mode_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--size", help="frame size WIDTHxHEIGHT (default: the current size)")
    parser.add_argument(
        "--format", dest="pixel_format", help="pixel format, e.g. YUY2, MJPG, NV12 (default: the current one)"
    )
    parser.add_argument(
        "--fps", type=_positive_float, help="frame rate, e.g. 30 or 7.5 (default: the highest for the format and size)"
    )


def _positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} must be at least 1")
    return value


def _quality(text: str) -> int:
    value = _positive_int(text)
    if value > 100:
        raise argparse.ArgumentTypeError(f"{text!r} must be at most 100")
    return value


def _positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"{text!r} must be above 0")
    return value


def _port(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number") from None
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port number (0 to 65535)")
    return value


def main(argv: Sequence[str] | None = None) -> int:
    args = _build_parser().parse_args(argv)
    if args.command == "monitor":
        return monitor.main(["--pid", str(args.pid)] if args.pid is not None else [], prog=f"{PROG} monitor")
    as_json = getattr(args, "json", False)
    with warnings.catch_warnings():
        # Said once, as it happens, before whatever follows from it.
        warnings.simplefilter("once", VirtualCameraWarning)
        warnings.showwarning = _show_warning
        return _run(args, as_json)


def _run(args: argparse.Namespace, as_json: bool) -> int:
    # What kill, timeout, systemd and a closed terminal send stops these as Ctrl-C does.
    stopping = stop_signals.as_ctrl_c() if args.command in ("grab", "record") else contextlib.nullcontext()
    try:
        with stopping:
            result = _COMMANDS[args.command](args, as_json)
    except KeyboardInterrupt:
        fail("interrupted")
        return EXIT_INTERRUPTED
    except (BadInput, CameraNotFoundError, FormatError, ControlError, FileExistsError, IsADirectoryError) as error:
        fail(str(error))
        return EXIT_BAD_INPUT
    except LumoraError as error:
        fail(str(error))
        return EXIT_FAILED
    except BrokenPipeError:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED
    except OSError as error:
        # A folder that cannot be made or written: read-only, under /proc, a full disk.
        fail(_os_error_text(error))
        return EXIT_FAILED
    return result


def _os_error_text(error: OSError) -> str:
    """"cannot write to /proc/x: No such file or directory": the
    path and the system's reason, without the errno."""
    if error.filename is None or error.strerror is None:
        return str(error)
    return f"cannot write to {error.filename}: {error.strerror}"


def _show_warning(message: Warning | str, category: type[Warning], *_: Any, **__: Any) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def _escape_what_the_code_page_lacks() -> None:
    """Windows writes a pipe or a file in the ANSI code page (cp1252 in the
    west): a camera name outside it is written with backslash escapes rather
    than ending the command."""
    for stream in (sys.stdout, sys.stderr):
        if isinstance(stream, io.TextIOWrapper) and not writes_utf8(stream):
            stream.reconfigure(errors="backslashreplace")


# -- commands ----------------------------------------------------------------


def _list(args: argparse.Namespace, as_json: bool) -> int:
    cameras = list_cameras()
    if as_json:
        emit_json([c.to_dict() for c in cameras])
        return EXIT_OK
    if not cameras:
        print("no camera found", file=sys.stderr)
        return EXIT_OK
    width = max(len(c.name) for c in cameras)
    node_width = max(len(c.node) for c in cameras)
    for c in cameras:
        ids = f"{c.vid or '----'}:{c.pid or '----'}"
        names = [f"serial={c.serial}"] if c.serial else []
        names += [f"port={c.port}"] if c.port else []
        print("  ".join([f"{c.index:>3}", f"{c.name:<{width}}", ids, f"{c.node or '-':<{node_width}}", *names, c.path]))
        # udev's stable names, each a camera argument of its own.
        for link in (*c.by_id, *c.by_path):
            print(f"     {link}")
    return EXIT_OK


def _formats(args: argparse.Namespace, as_json: bool) -> int:
    with Camera(args.camera) as cam:
        formats = cam.formats
        current = cam.format
    if as_json:
        emit_json({"camera": cam.info.to_dict(), "current": current.to_dict(), "formats": [f.to_dict() for f in formats]})
        return EXIT_OK
    print(f"{cam.info.name} (camera {cam.info.index}), now {current}")
    for index, f in enumerate(formats):
        print(f"{index:>4}  {f.pixel_format:<5} {f.width:>5}x{f.height:<5} {_rate_column(f)}")
    return EXIT_OK


def _rate_column(f: Format) -> str:
    """The rate as `v4l2-ctl --list-formats-ext` gives it, plus the fraction
    when it is not whole: "30.000 fps", "29.970 fps (30000/1001)"."""
    if f.rate is None:
        return "unknown rate"
    numerator, denominator = f.rate
    exact = "" if numerator % denominator == 0 else f" ({numerator}/{denominator})"
    return f"{f.fps:>7.3f} fps{exact}"


def _controls(args: argparse.Namespace, as_json: bool) -> int:
    with Camera(args.camera) as cam:
        controls, refused = cam.controls.survey()
    if as_json:
        emit_json({"camera": cam.info.to_dict(), "controls": [_control_json(c) for c in controls],
                    "refused": refused})  # fmt: skip
    else:
        print(f"{cam.info.name} (camera {cam.info.index})")
        if not controls:
            print("  no controls")
        else:
            print(f"  {'control and value':<33}{'min':>7}{'max':>7}{'step':>6}{'default':>9}  can auto  mode    access")
            for c in controls:
                print(f"  {_control_line(c)}")
    # The others are shown; a control the camera would not read is a failure, not an absence.
    for reason in refused.values():
        fail(reason)
    return EXIT_FAILED if refused else EXIT_OK


def _control_line(c: Control) -> str:
    """One control: its name and value with what the value means ("exposure -5 (1/32 s)"),
    range, step, default, whether the camera can run it automatically, mode and access."""
    can_auto = "yes" if c.auto_supported else "no"
    mode = "auto" if c.automatic else "manual"
    access = "rw" if c.writable else "ro"
    return (
        f"{c.name + ' ' + c.value_text:<33}{c.min:>7}{c.max:>7}{c.step:>6}{c.default:>9}  "
        f"{can_auto:<8}  {mode:<7} {access}"
    )


def _control_json(c: Control) -> dict[str, Any]:
    return {**c.to_dict(), "writable": c.writable, "has_auto_mode": c.has_auto_mode}


def _set(args: argparse.Namespace, as_json: bool) -> int:
    switch_mode = args.auto or args.manual
    wanted: list[tuple[str, int | str | Fraction | None]] = []
    for item in args.items:
        name, equals, text = item.partition("=")
        name = control_name(name)
        if name not in CONTROL_NAMES:
            raise BadInput(f"unknown control {name!r}; known: {', '.join(CONTROL_NAMES)}")
        if switch_mode:
            if equals:
                raise BadInput(f"{item!r}: with --auto or --manual name the controls only, without a value")
            wanted.append((name, None))
            continue
        if not equals:
            raise BadInput(f"{item!r} is not NAME=VALUE (or add --auto / --manual to switch the mode)")
        if text.strip().lower() == _DEFAULT_WORD:
            wanted.append((name, _DEFAULT_WORD))  # the camera says which value that is
            continue
        # A time for the exposure ("1/100", "0.01s"); a plain whole number keeps
        # the control's own unit (exposure's log2 seconds).
        seconds = parse_seconds(text) if name in EXPOSURE_NAMES else None
        if seconds is not None:
            wanted.append((name, seconds))
            continue
        try:
            wanted.append((name, int(text, 0)))
        except ValueError:
            # A menu control's label ("power_line_frequency=50Hz"), checked with the camera.
            if name not in MENU_CONTROLS:
                times = " or a time (1/100, 0.01s)" if name in EXPOSURE_NAMES else ""
                raise BadInput(f"{item!r}: {text!r} is not a whole number{times}") from None
            wanted.append((name, text))
    with Camera(args.camera) as cam:
        # Every item is checked before the first write.
        checked: list[tuple[str, int | None]] = []
        for name, value in wanted:
            if isinstance(value, Fraction):
                control, value = cam.controls.exposure_value(name, value)
                checked.append((control.name, value))
                continue
            control = cam.controls[name]
            if value == _DEFAULT_WORD:
                value = control.default
            elif isinstance(value, str):
                value = control.menu_value(value)
            if value is not None:
                control.check(value)
            elif args.auto and not control.auto_supported:
                able = [c.name for c in cam.controls.all() if c.auto_supported]
                raise ControlError(
                    f"{name} has no automatic mode lumora can switch on this camera; "
                    f"these have one: {', '.join(able) or 'none'}"
                )
            checked.append((name, value))
        results = []
        for name, value in checked:
            if value is None:
                results.append(cam.controls.set_auto(name, bool(args.auto)))
            else:
                results.append(cam.controls.set(name, value))
    if as_json:
        emit_json({"camera": cam.info.to_dict(), "controls": [_control_json(c) for c in results]})
    else:
        for c in results:
            print(_control_line(c))
    return EXIT_OK


_COMMANDS = {
    "list": _list, "formats": _formats, "controls": _controls, "set": _set, "grab": grab.run, "record": record.run,
    "serve": serve.run, "stream": stream.run,
}  # fmt: skip


def run() -> None:
    """Console entry point."""
    _escape_what_the_code_page_lacks()
    sys.exit(main())


if __name__ == "__main__":
    run()
