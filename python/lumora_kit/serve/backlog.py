"""How much of what was written to a connection has not reached the other
side yet, so a stream sends its next frame only when the last one is nearly
through: frames wait for a slow browser nowhere (not in the kernel's send
buffer either, which grows to megabytes), they are skipped."""

from __future__ import annotations

import array
import asyncio
import socket
import time
from typing import Any

try:
    import fcntl
    import termios

    _OUTQ: int | None = termios.TIOCOUTQ  # Linux: bytes sent but not yet acknowledged, plus unsent
except (ImportError, AttributeError):  # elsewhere only the transport's own buffer is seen
    _OUTQ = None

# How often a stream looks whether its last frame has gone out.
_POLL_S = 0.005


def backlog(transport: Any) -> int:
    """Bytes written to `transport` that the peer has not acknowledged."""
    waiting: int = transport.get_write_buffer_size()
    sock = transport.get_extra_info("socket")
    if _OUTQ is not None and sock is not None and sock.family in (socket.AF_INET, socket.AF_INET6):
        count = array.array("i", [0])
        try:
            fcntl.ioctl(sock.fileno(), _OUTQ, count)
        except OSError:  # a closed socket: the next write says so
            return waiting
        waiting += count[0]
    return waiting


async def drained_below(transport: Any, limit: int, timeout: float) -> bool:
    """Waits until less than `limit` bytes are on their way (or the
    connection closed); False when that takes longer than `timeout`."""
    deadline = time.monotonic() + timeout
    while transport is not None and not transport.is_closing() and backlog(transport) >= limit:
        if time.monotonic() > deadline:
            return False
        await asyncio.sleep(_POLL_S)
    return True
