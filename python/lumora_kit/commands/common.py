"""What the `lumora` command's subcommands share: the exit statuses, bad
input, one-line errors, JSON output and the mode arguments."""

from __future__ import annotations

import codecs
import json
import sys
from typing import Any

from ..camera import Camera
from ..formats import Format, ModeRequest, parse_size

PROG = "lumora"
EXIT_OK, EXIT_FAILED, EXIT_BAD_INPUT, EXIT_INTERRUPTED = 0, 1, 2, 130


class BadInput(Exception):
    """Input the command refuses before touching a camera."""


def fail(message: str) -> None:
    try:
        print(f"{PROG}: error: {message}", file=sys.stderr)
    except OSError:
        pass  # no terminal left to tell (after SIGHUP): the exit status says it


def writes_utf8(stream: Any) -> bool:
    encoding = getattr(stream, "encoding", None)
    return encoding is not None and codecs.lookup(encoding).name == "utf-8"


def emit_json(value: Any) -> None:
    # \u escapes where the output's code page could not carry every name.
    print(json.dumps(value, indent=2, ensure_ascii=not writes_utf8(sys.stdout)))


def size_argument(text: str | None) -> tuple[int, int] | None:
    if text is None:
        return None
    try:
        return parse_size(text)
    except ValueError as error:
        raise BadInput(str(error)) from None


def choose_format(cam: Camera, size: tuple[int, int] | None, pixel_format: str | None, fps: float | None) -> Format:
    return ModeRequest(size, pixel_format, fps).apply(cam)
