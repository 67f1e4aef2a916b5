"""The one camera reader every watcher of the panel shares.

Created and stopped on the event loop's thread. Its worker thread reads the
camera (the module releases the interpreter lock while it waits), encodes a
preview only while somebody watches, runs the work handed to it for the next
frame, and passes results to the loop with `call_soon_threadsafe`. Each
watcher gets the newest preview when it is ready for one, so a slow browser
skips frames instead of queueing them. `_lock` guards `_watchers` and
`_requests`, the two things both threads touch; the worker hands everything
else over through the loop.

The worker thread is the pump (pump.py) reading the camera into the
panel's output, `_PanelOutput`, with reconnect on: when the camera goes away
the reader says why (`failure`) and the camera waits for that same camera
(by its serial number, USB port, udev name or path, as
`CameraInfo.is_same_camera` says, wherever it is listed now: never another
camera that took its index); once it is back it is opened again in the mode
it was in, with the controls written through it, the failure clears and the
panel goes on, as somebody who pulled the cable and put it back expects.
"""

from __future__ import annotations

import asyncio
import threading
import time
from collections import deque
from collections.abc import Callable
from dataclasses import dataclass, replace
from typing import Any, TypeVar

from ..camera import Camera
from ..errors import ConversionError, FrameTimeoutError, LumoraError
from ..frame import Frame
from ..outputs.base import BaseOutput
from ..pump import Pump
from .preview import can_preview, encode_preview

T = TypeVar("T")

# How long one read waits: the module runs one call at a time, so a control
# write waits at most this long behind a read (paced cameras answer sooner).
_READ_WAIT_S = 0.05
# Frames over which the camera's rate is measured.
_RATE_WINDOW = 30
# A camera is stalled when no frame came for this long, or for three of its
# frame intervals if those are longer.
STALL_S = 1.0


@dataclass(frozen=True)
class Preview:
    """One frame as the browser gets it."""

    jpeg: bytes
    width: int  # of the JPEG
    height: int
    frame_width: int
    frame_height: int
    pixel_format: str
    sequence: int
    captured: float  # wall-clock seconds (time.time()) when the camera took the frame
    version: int  # how many previews were published before this one, plus one


class CameraGone(Exception):
    """The reader stopped: the camera went away or the panel is closing."""


class NoPreview(Exception):
    """The camera streams a format the preview cannot show."""


class FrameReader:
    def __init__(self, camera: Camera, loop: asyncio.AbstractEventLoop) -> None:
        self._camera = camera
        self._loop = loop
        self._lock = threading.Lock()
        self._watchers = 0
        self._requests: list[tuple[asyncio.Future[Any], Callable[[Frame], Any]]] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="lumora-serve-reader", daemon=True)
        # Loop side.
        self._latest: Preview | None = None
        self._version = 0
        self._changed = asyncio.Event()
        self._first = asyncio.Event()  # set once a frame was read (or the reader stopped)
        self._arrivals: deque[float] = deque(maxlen=_RATE_WINDOW)
        self.frames_read = 0
        self.failure = ""
        self.preview_problem = ""
        # Why no frame of the camera's current format can be previewed, or
        # empty: it is known from the first frame, watched or not.
        self.unshowable = ""
        self.opened = 1  # times the camera was opened: it grows when an unplugged camera is back
        self.reopen_tries = 0  # times the panel looked for its camera since it went away

    # -- loop side -------------------------------------------------------------

    def start(self) -> None:
        self._thread.start()

    async def stop(self) -> None:
        self._stop.set()
        await asyncio.to_thread(self._thread.join)
        self._end("the panel is closing")

    @property
    def camera_rate(self) -> float:
        """Frames per second the camera delivered lately; it falls while
        none arrive (the wait since the last one counts as an interval)."""
        if len(self._arrivals) < 2 or self._arrivals[-1] == self._arrivals[0]:
            return 0.0
        span = max(self._arrivals[-1], time.monotonic() - self._interval()) - self._arrivals[0]
        return (len(self._arrivals) - 1) / span

    @property
    def frame_age(self) -> float | None:
        """Seconds since the camera's last frame arrived (None before the first)."""
        return time.monotonic() - self._arrivals[-1] if self._arrivals else None

    @property
    def stalled(self) -> str:
        """Why the camera is stalled (no frame for a while), or empty."""
        age = self.frame_age
        if self.failure or age is None:
            return ""
        if age < max(STALL_S, 3 * self._interval()):
            return ""
        return f"no frame from the camera for {age:.1f} s"

    def _interval(self) -> float:
        """The mean time between the last frames (0 before two arrived)."""
        if len(self._arrivals) < 2:
            return 0.0
        return (self._arrivals[-1] - self._arrivals[0]) / (len(self._arrivals) - 1)

    @property
    def watchers(self) -> int:
        with self._lock:
            return self._watchers

    def watch(self) -> _Watching:
        """`with reader.watch():` while a stream is open, so previews are made."""
        return _Watching(self)

    async def next_preview(self, after: int, timeout: float) -> Preview | None:
        """The newest preview newer than version `after`, waiting up to
        `timeout` for one (None then). Raises CameraGone when the reader
        stopped, NoPreview while the camera streams a format the preview
        cannot show."""
        deadline = self._loop.time() + timeout
        while True:
            if self.failure:
                raise CameraGone(self.failure)
            if self.unshowable:
                raise NoPreview(self.unshowable)
            if self._latest is not None and self._latest.version > after:
                return self._latest
            left = deadline - self._loop.time()
            if left <= 0:
                return None
            try:
                await asyncio.wait_for(self._changed.wait(), left)
            except TimeoutError:
                return None

    async def showable(self, timeout: float) -> str:
        """Waits up to `timeout` for a first frame; why the preview cannot
        show the camera's format, or empty."""
        if self.frames_read == 0 and not self.failure:
            try:
                await asyncio.wait_for(self._first.wait(), timeout)
            except TimeoutError:
                pass
        return self.unshowable

    async def with_next_frame(self, work: Callable[[Frame], T], timeout: float) -> T:
        """`work(frame)` run on the reader's thread with the next frame.
        Raises FrameTimeoutError when no frame comes within `timeout`."""
        if self.failure:
            raise CameraGone(self.failure)
        future: asyncio.Future[T] = self._loop.create_future()
        with self._lock:
            self._requests.append((future, work))
        try:
            return await asyncio.wait_for(future, timeout)
        except TimeoutError:
            raise FrameTimeoutError(f"no frame from the camera within {timeout:g} s") from None

    def _publish(self, preview: Preview | None, problem: str, unshowable: str, arrived: float) -> None:
        self.frames_read += 1
        self.preview_problem = problem or unshowable
        self._arrivals.append(arrived)
        self._first.set()
        if unshowable != self.unshowable:
            self.unshowable = unshowable
            self._latest = None  # a preview of the format before is not the camera's picture now
            self._wake()
        if preview is not None:
            self._version += 1
            self._latest = replace(preview, version=self._version)
            self._wake()

    def _end(self, reason: str) -> None:
        if not self.failure:
            self.failure = reason
        with self._lock:
            requests, self._requests = self._requests, []
        for future, _ in requests:
            if not future.done():
                future.set_exception(CameraGone(self.failure))
        self._first.set()
        self._wake()

    def _back(self) -> None:
        """The camera was opened again."""
        self.failure = ""
        self.opened += 1
        self.reopen_tries = 0
        self._latest = None
        self._arrivals.clear()
        self._wake()

    def _tried(self) -> None:
        self.reopen_tries += 1

    def _wake(self) -> None:
        changed, self._changed = self._changed, asyncio.Event()
        changed.set()

    # -- worker thread ---------------------------------------------------------

    def _run(self) -> None:
        """The pump, until the panel stops or the camera fails; an unplug is a
        gap it waits through (a stall is no failure: `stalled` says so)."""
        pump = Pump(self._camera, [_PanelOutput(self)], timeout=None, reconnect=True, read_slice=_READ_WAIT_S)
        result = pump.run(self._stop)
        if not result.ok:
            self._loop.call_soon_threadsafe(self._end, result.error)

    def _serve_requests(self, frame: Frame) -> None:
        with self._lock:
            requests, self._requests = self._requests, []
        for future, work in requests:
            try:
                result = work(frame)
            except Exception as error:  # handed to the request's awaiter
                self._loop.call_soon_threadsafe(_settle, future, None, error)
            else:
                self._loop.call_soon_threadsafe(_settle, future, result, None)

    def _preview(self, frame: Frame) -> tuple[Preview | None, str]:
        """The frame's preview, or None and why there is none."""
        if not can_preview(frame.pixel_format):
            return None, f"the preview cannot show {frame.pixel_format} frames"
        try:
            jpeg, width, height = encode_preview(frame)
        except (ConversionError, ValueError) as error:
            return None, str(error)
        captured = time.time() - (time.monotonic() - frame.timestamp)
        return Preview(jpeg, width, height, frame.width, frame.height, frame.pixel_format, frame.sequence, captured, 0), ""


class _PanelOutput(BaseOutput):
    """The panel's output: each frame serves the requests waiting for one
    and, while somebody watches, becomes the newest preview."""

    def __init__(self, reader: FrameReader) -> None:
        super().__init__()
        self._reader = reader
        self._away = False

    def write(self, frame: Frame) -> None:
        reader = self._reader
        reader._serve_requests(frame)
        unshowable = "" if can_preview(frame.pixel_format) else f"the preview cannot show {frame.pixel_format} frames"
        preview, problem = reader._preview(frame) if reader.watchers and not unshowable else (None, "")
        reader._loop.call_soon_threadsafe(reader._publish, preview, problem, unshowable, time.monotonic())
        self.written += 1

    def gap(self, reason: str) -> None:
        if not self._away:
            self._away = True
            self._reader._loop.call_soon_threadsafe(self._reader._end, reason)
        self._reader._loop.call_soon_threadsafe(self._reader._tried)

    def resumed(self) -> None:
        self._away = False
        self._reader._loop.call_soon_threadsafe(self._reader._back)


class _Watching:
    def __init__(self, reader: FrameReader) -> None:
        self._reader = reader

    def __enter__(self) -> None:
        with self._reader._lock:
            self._reader._watchers += 1

    def __exit__(self, *_: object) -> None:
        with self._reader._lock:
            self._reader._watchers -= 1


def _settle(future: asyncio.Future[Any], result: Any, error: BaseException | None) -> None:
    if future.done():  # the awaiter gave up
        return
    if error is not None:
        future.set_exception(error)
    else:
        future.set_result(result)
