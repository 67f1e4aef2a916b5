"""The signals that stop a recording or a grab as Ctrl-C does: SIGINT, and
SIGTERM and SIGHUP (what `kill`, `timeout`, systemd, `docker stop` and a
closed terminal send), where the platform has them.

Handlers are only installed from the main thread (Python delivers signals
there alone), and a signal the process was told to ignore (`nohup` ignores
SIGHUP) stays ignored.
"""

from __future__ import annotations

import contextlib
import signal
import threading
from collections.abc import Callable, Iterator
from typing import Any

STOP_SIGNALS: tuple[signal.Signals, ...] = tuple(
    getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)
)


@contextlib.contextmanager
def handled(on_signal: Callable[[int], None]) -> Iterator[None]:
    """Within the block each stop signal calls `on_signal(signum)` instead
    of its usual action; outside the main thread the block changes nothing."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def handler(signum: int, _frame: Any) -> None:
        on_signal(signum)

    previous: dict[signal.Signals, Any] = {}
    try:
        for number in STOP_SIGNALS:
            if signal.getsignal(number) is not signal.SIG_IGN:
                previous[number] = signal.signal(number, handler)
        yield
    finally:
        for number, before in previous.items():
            signal.signal(number, before)


def _interrupt(_signum: int) -> None:
    raise KeyboardInterrupt


@contextlib.contextmanager
def as_ctrl_c() -> Iterator[None]:
    """Within the block every stop signal raises KeyboardInterrupt, as
    Ctrl-C does."""
    with handled(_interrupt):
        yield


def ignore() -> None:
    """A worker process's start: the parent decides how it stops."""
    for number in STOP_SIGNALS:
        signal.signal(number, signal.SIG_IGN)
