"""Keeps the module's progress lines off standard output while the kit works.

The module writes its progress lines to the C runtime's standard output. The
kit turns that console trace off while any of its cameras is open (through
`lumora.Cam.setConsoleTrace`), and back on when the last one closes.
"""

from __future__ import annotations

import threading

import lumora

# Reentrant: a lost Camera's finalizer releases its hold from the collector,
# which may run inside a locked block of the same thread.
_lock = threading.RLock()
_holders = 0


def hold() -> None:
    """Turns the console trace off until the matching `release`."""
    global _holders
    with _lock:
        if _holders == 0:
            lumora.Cam.setConsoleTrace(False)
        _holders += 1


def release() -> None:
    global _holders
    with _lock:
        _holders -= 1
        if _holders == 0:
            lumora.Cam.setConsoleTrace(True)


def forget_in_child(*, held: bool) -> None:
    """In a fork()ed child, whose inherited camera is gone: drops that
    camera's hold (when it had one) and the lock another thread may have held."""
    global _lock, _holders
    _lock = threading.RLock()
    if held:
        _holders -= 1
        if _holders == 0:
            lumora.Cam.setConsoleTrace(True)
