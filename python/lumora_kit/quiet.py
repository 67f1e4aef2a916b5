"""Keeps the module's progress lines off standard output while the kit works.

The module writes its progress lines to the C runtime's standard output. The
kit turns that console trace off while any of its cameras is open, through
`lumora.Cam.setConsoleTrace`, and back on when the last one closes. A module
without that switch gets its standard output pointed at /dev/null for the
length of each call the kit makes instead.
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import sys
import threading
from collections.abc import Iterator

import lumora

_lock = threading.Lock()
_holders = 0


def has_trace_switch() -> bool:
    return hasattr(lumora.Cam, "setConsoleTrace")


def hold() -> None:
    """Turns the console trace off until the matching `release`."""
    global _holders
    with _lock:
        if _holders == 0 and has_trace_switch():
            getattr(lumora.Cam, "setConsoleTrace")(False)
        _holders += 1


def release() -> None:
    global _holders
    with _lock:
        _holders -= 1
        if _holders == 0 and has_trace_switch():
            getattr(lumora.Cam, "setConsoleTrace")(True)


@contextlib.contextmanager
def silenced(quiet: bool) -> Iterator[None]:
    """Around one module call: nothing to do when the switch exists (the
    trace is already off) or when the caller wants the lines."""
    if not quiet or has_trace_switch():
        yield
        return
    with _lock:
        _flush_c_stdout()
        sys.stdout.flush()
        saved = os.dup(1)
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.close(devnull)
            try:
                yield
            finally:
                _flush_c_stdout()
                os.dup2(saved, 1)
        finally:
            os.close(saved)


def _flush_c_stdout() -> None:
    ctypes.CDLL(None).fflush(None)
