"""What the panel says on standard error about requests it could not serve:
one line each, no traceback for a malformed request, and no more than
`LINES_PER_WINDOW` lines every `WINDOW_S` (a flood of bad requests is
counted, not printed)."""

from __future__ import annotations

import asyncio
import logging
import sys
import time
from collections.abc import Callable
from typing import Any

from aiohttp.http_exceptions import HttpProcessingError

LINES_PER_WINDOW = 10
WINDOW_S = 60.0
_PREFIX = "lumora serve: "


class RateLimit(logging.Filter):
    """Lets LINES_PER_WINDOW records through each WINDOW_S; the first one of
    the next window says how many were left out (`left_out`)."""

    def __init__(self, clock: Callable[[], float] = time.monotonic) -> None:
        super().__init__()
        self._clock = clock
        self._window_start = -WINDOW_S
        self._passed = 0
        self._left_out = 0

    def filter(self, record: logging.LogRecord) -> bool:
        now = self._clock()
        if now - self._window_start >= WINDOW_S:
            record.left_out = self._left_out
            self._window_start, self._passed, self._left_out = now, 0, 0
        if self._passed >= LINES_PER_WINDOW:
            self._left_out += 1
            return False
        self._passed += 1
        return True


class OneLine(logging.Formatter):
    """The message and, for a request that does not parse, the parser's
    reason, on one line; a fault of the panel's own keeps its traceback."""

    def format(self, record: logging.LogRecord) -> str:
        left_out = getattr(record, "left_out", 0)
        more = f" ({left_out} more since, not shown)" if left_out else ""
        return self._line(record) + more

    def _line(self, record: logging.LogRecord) -> str:
        text = _PREFIX + record.getMessage()
        error = record.exc_info[1] if record.exc_info else None
        if isinstance(error, HttpProcessingError):  # the client's fault: what it got wrong
            reason = " ".join(str(error.message).split()) or type(error).__name__
            remote = record.args[0] if isinstance(record.args, tuple) and record.args else "a client"
            return f"{_PREFIX}bad request from {remote}: {reason}"
        if error is not None:
            return f"{text}\n{self.formatException(record.exc_info)}"  # type: ignore[arg-type]
        return text


def request_logger() -> logging.Logger:
    """The logger the panel's HTTP server reports to: one line per failed
    request, rate-limited, on standard error."""
    logger = logging.getLogger("lumora_kit.serve.requests")
    if not logger.handlers:
        handler = logging.StreamHandler(_Stderr())
        handler.setFormatter(OneLine())
        handler.addFilter(RateLimit())
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)  # the server's debug chatter stays out
        logger.propagate = False
    return logger


def log_loop_errors(loop: asyncio.AbstractEventLoop) -> None:
    """Sends what the event loop reports (an accept that ran out of open
    files, every time it retries) through the request logger: one line
    each, rate-limited."""
    logger = request_logger()

    def report(_: asyncio.AbstractEventLoop, context: dict[str, Any]) -> None:
        error = context.get("exception")
        reason = f": {error}" if isinstance(error, OSError) else ""
        if error is not None and not isinstance(error, OSError):
            logger.error(context.get("message", "event loop error"), exc_info=error)
        else:
            logger.error(f"{context.get('message', 'event loop error')}{reason}")

    loop.set_exception_handler(report)


class _Stderr:
    """sys.stderr as it is at each write (tests and callers replace it)."""

    def write(self, text: str) -> int:
        return sys.stderr.write(text)

    def flush(self) -> None:
        sys.stderr.flush()
