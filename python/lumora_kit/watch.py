"""Cameras coming and going: `watch_cameras()`, and the wait for a camera to
come back that `Camera(reconnect=True)` uses.

Nothing here polls on Linux: inotify wakes the watcher when a node appears
in or leaves /dev (or udev changes its permissions, which makes it
openable), and when the virtual-camera description file is rewritten; the
cameras are then listed again and compared with the listing before.
Elsewhere the cameras are listed every `_POLL_S` seconds.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import select
import sys
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from types import TracebackType
from typing import Literal

from .devices import CameraInfo, list_cameras

# inotify's flags (linux/inotify.h).
_IN_ATTRIB = 0x004
_IN_CLOSE_WRITE = 0x008
_IN_MOVED_FROM = 0x040
_IN_MOVED_TO = 0x080
_IN_CREATE = 0x100
_IN_DELETE = 0x200
# The same values as the open() flags; read only on Linux (Windows' os has neither).
_IN_NONBLOCK = getattr(os, "O_NONBLOCK", 0)
_IN_CLOEXEC = getattr(os, "O_CLOEXEC", 0)
# Nodes: made by the kernel, given their group and mode by udev a moment later.
_DEV_EVENTS = _IN_CREATE | _IN_DELETE | _IN_ATTRIB | _IN_MOVED_TO | _IN_MOVED_FROM
# The description's folder: a file written in place, or renamed over the old one.
_DESCRIPTION_EVENTS = _IN_CLOSE_WRITE | _IN_MOVED_TO | _IN_MOVED_FROM | _IN_CREATE | _IN_DELETE
_DEV_DIR = "/dev"
_DESCRIPTION_VARIABLE = "LUMORA_VIRTUAL_CAMERAS"
# After a wake-up, the other events of the same plug (udev's links and
# permissions come within milliseconds) are let in before listing.
_SETTLE_S = 0.05
# Where inotify is missing (not Linux), how often the cameras are listed.
_POLL_S = 0.5
_READ_BYTES = 64 * 1024
# How often a wait for a camera to come back asks whether it is still wanted
# (a close() on another thread), between the changes that wake it.
_WANTED_CHECK_S = 0.5


@dataclass(frozen=True)
class CameraEvent:
    """A camera arrived (`kind` "added") or left ("removed"). `camera` is its
    listing: as it is now for one that arrived, as it was for one that
    left (its index then)."""

    kind: Literal["added", "removed"]
    camera: CameraInfo


class DeviceChanges:
    """Wakes when the list of cameras may have changed. Linux: an inotify
    descriptor on /dev and on the folder of the virtual-camera description
    file named when it was made; elsewhere, a timer. `close()` from any
    thread ends a wait under way. Close it (or use `with`)."""

    def __init__(self) -> None:
        self._fd: int | None = None
        # Written by close() to end a wait on another thread.
        self._wake_read: int | None
        self._wake_write: int | None
        self._wake_read, self._wake_write = os.pipe()
        self._closed = threading.Event()
        if not sys.platform.startswith("linux"):
            return
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        fd = libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        if fd < 0:
            return  # out of inotify instances: fall back on the timer
        self._fd = fd
        folders = [(_DEV_DIR, _DEV_EVENTS)]
        description = os.environ.get(_DESCRIPTION_VARIABLE, "").strip()
        if description and not description.startswith(("{", "[")):
            folders.append((os.path.dirname(os.path.abspath(description)), _DESCRIPTION_EVENTS))
        for folder, events in folders:
            # A folder that cannot be watched is left to the cameras' own news.
            libc.inotify_add_watch(fd, os.fsencode(folder), events)

    @property
    def closed(self) -> bool:
        return self._closed.is_set()

    def wait(self, timeout: float | None) -> bool:
        """Waits up to `timeout` seconds (None: as long as it takes) for a
        change; True when one may have come (without inotify: once a poll
        interval passed), False on a time-out or a close. Other Python
        threads run meanwhile."""
        if self._closed.is_set():
            return False
        if self._fd is None:
            # No inotify: a look at the cameras every _POLL_S.
            self._closed.wait(_POLL_S if timeout is None else max(0.0, min(timeout, _POLL_S)))
            return not self._closed.is_set()
        assert self._wake_read is not None
        ready, _, _ = select.select([self._wake_read, self._fd], [], [], None if timeout is None else max(0.0, timeout))
        if self._closed.is_set() or not ready:
            return False
        time.sleep(_SETTLE_S)
        self._drain()
        return True

    def _drain(self) -> None:
        assert self._fd is not None
        try:
            while os.read(self._fd, _READ_BYTES):
                pass
        except BlockingIOError:
            pass

    def close(self) -> None:
        """Ends the watch; a wait under way on another thread returns."""
        if self._closed.is_set():
            return
        self._closed.set()
        if self._wake_write is not None:
            os.write(self._wake_write, b"x")

    def release(self) -> None:
        """Frees the descriptors, once nothing waits any more."""
        self.close()
        for fd in (self._fd, self._wake_read, self._wake_write):
            if fd is not None:
                os.close(fd)
        self._fd = self._wake_read = self._wake_write = None

    def __enter__(self) -> DeviceChanges:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.release()


def _key(camera: CameraInfo) -> tuple[str, str, str, str]:
    """What tells one camera from another across listings; not the index,
    which shifts when a camera listed before it leaves."""
    return (camera.path.split("{", 1)[0].upper(), camera.node, camera.serial, camera.port)


class CameraWatcher:
    """The iterator `watch_cameras()` returns: each `next()` waits for the
    next `CameraEvent`. `close()` (from any thread, or the end of a `with`
    block) ends it: a `next()` waiting on another thread then ends the
    iteration."""

    def __init__(self, *, timeout: float | None = None, initial: bool = False) -> None:
        self._timeout = timeout
        self._changes = DeviceChanges()
        self._lock = threading.Lock()
        self._known = {_key(c): c for c in list_cameras()}
        self._pending: list[CameraEvent] = [CameraEvent("added", c) for c in self._known.values()] if initial else []

    def __iter__(self) -> CameraWatcher:
        return self

    def __next__(self) -> CameraEvent:
        # One waiter at a time; close() wakes it without taking the lock.
        with self._lock:
            deadline = None if self._timeout is None else time.monotonic() + self._timeout
            while not self._pending:
                remaining = None if deadline is None else deadline - time.monotonic()
                if (remaining is not None and remaining <= 0) or self._changes.closed:
                    self._changes.release()
                    raise StopIteration
                if self._changes.wait(remaining):
                    self._pending = self._news()
            return self._pending.pop(0)

    def _news(self) -> list[CameraEvent]:
        now = {_key(c): c for c in list_cameras()}
        news = [CameraEvent("removed", c) for k, c in self._known.items() if k not in now]
        news += [CameraEvent("added", c) for k, c in now.items() if k not in self._known]
        self._known = now
        return news

    def close(self) -> None:
        self._changes.close()
        # The descriptors go now unless a next() still waits: it frees them.
        if self._lock.acquire(blocking=False):
            try:
                self._changes.release()
            finally:
                self._lock.release()

    def __enter__(self) -> CameraWatcher:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    def __del__(self) -> None:
        changes = getattr(self, "_changes", None)
        if changes is not None:
            changes.release()


def watch_cameras(*, timeout: float | None = None, initial: bool = False) -> CameraWatcher:
    """An iterator of `CameraEvent`s, one for each camera that arrives or
    leaves, about as soon as the system shows it (well within a second),
    with its identity (`camera.node`, `serial`, `port`, `by_id`, ...):

        for event in lumora_kit.watch_cameras():
            print(event.kind, event.camera.name, event.camera.serial)

    Waits without polling (inotify on Linux) and lets other threads run.
    Changes are compared with the listing when it was called, so none is
    missed between two `next()`. With `initial`, first yields "added" for
    each camera present then. With `timeout`, ends once that many seconds
    passed without a change. `close()` (any thread), or the end of a `with`
    block, ends it at once."""
    return CameraWatcher(timeout=timeout, initial=initial)


def wait_for_camera(
    wanted: CameraInfo, timeout: float | None, *, still_wanted: Callable[[], bool] = lambda: True
) -> CameraInfo | None:
    """The listing of `wanted` (the same camera, by serial, port, by-id name
    or path: see `CameraInfo.is_same_camera`) once it is there, waiting up
    to `timeout` seconds (None: as long as it takes); None when it did not
    come back in time, or once `still_wanted()` (asked every
    `_WANTED_CHECK_S`) says false."""
    deadline = None if timeout is None else time.monotonic() + timeout
    with DeviceChanges() as changes:
        while still_wanted():
            for camera in list_cameras():
                if wanted.is_same_camera(camera):
                    return camera
            remaining = None if deadline is None else deadline - time.monotonic()
            if remaining is not None and remaining <= 0:
                return None
            changes.wait(_WANTED_CHECK_S if remaining is None else min(remaining, _WANTED_CHECK_S))
    return None
