"""A camera's frames handed to the RTSP streams that show it.

Created on the server's thread; the camera is read by the pump (pump.py)
on a thread of the feed's own, into the feed's output, which pushes every
frame into each stream's source without ever waiting for one: a source
whose queue is full drops its oldest frame, so a stream that falls behind
loses frames and delays nobody. A camera with `reconnect` is followed
through an unplug (the pump's reconnect); its streams pause meanwhile.
`_lock` guards the list of sources, which the server's thread changes as
streams start and stop."""

from __future__ import annotations

import threading
import warnings
from collections.abc import Callable
from fractions import Fraction
from typing import Any

from ..formats import Format
from ..frame import Frame
from ..outputs.base import BaseOutput
from ..pump import DISCONNECTED, Pump
from . import rtp_jpeg

# How long one read waits before the feed looks whether it should stop.
_READ_SLICE_S = 0.5
# GStreamer's system clock counts the same monotonic nanoseconds as the
# frames' capture times (time.monotonic()).
_NS_PER_S = 1_000_000_000
_CARRIABLE = "carriable"


class CameraFeed:
    """The frames of `camera` (anything with `read(timeout=...)` and
    `format`), pushed into every source added. `on_end(reason)` runs on the
    reader thread once the camera is gone or failed."""

    def __init__(self, camera: Any, on_end: Callable[[str], None]) -> None:
        from .gstreamer import load

        self._gst = load().Gst
        self._camera = camera
        self._on_end = on_end
        self.format: Format = camera.format
        self._lock = threading.Lock()
        self._sources: list[Any] = []
        self._stopping = threading.Event()
        self.frames_read = 0
        self._jpeg_kind: str | None = None
        info = getattr(camera, "info", None)
        self._name = f"camera {info.index} ({info.name})" if info is not None else "the camera"
        self._thread = threading.Thread(target=self._run, name="lumora-rtsp-feed", daemon=True)

    def start(self) -> None:
        self._thread.start()

    def stop(self) -> None:
        self._stopping.set()
        if self._thread.is_alive() and threading.current_thread() is not self._thread:
            self._thread.join()

    @property
    def frame_interval_ns(self) -> int:
        rate = self.format.rate
        return 0 if rate is None else int(Fraction(rate[1], rate[0]) * _NS_PER_S)

    def add(self, source: Any) -> None:
        with self._lock:
            self._sources.append(source)

    def remove(self, source: Any) -> None:
        with self._lock:
            if source in self._sources:
                self._sources.remove(source)

    def _run(self) -> None:
        # A camera that pauses resumes: the streams wait with it (no timeout).
        result = Pump(self._camera, [_FeedOutput(self)], timeout=None, read_slice=_READ_SLICE_S).run(self._stopping)
        with self._lock:
            sources, self._sources = self._sources, []
        for source in sources:
            source.emit("end-of-stream")
        if not result.ok:
            self._on_end(result.error if result.status == DISCONNECTED else f"the camera failed: {result.error}")

    def _carriable(self, jpeg: bytes) -> bytes | None:
        """`jpeg` as RTP/JPEG can carry it: as it is, or re-encoded (said
        once per camera); None for a frame that does not decode. A mode's
        JPEGs are all of one kind: the first whole one decides."""
        if self._jpeg_kind is None:
            why = rtp_jpeg.problem(jpeg)
            if why == rtp_jpeg.BROKEN:
                return rtp_jpeg.reencoded(jpeg)
            self._jpeg_kind = why or _CARRIABLE
            if why is not None:
                warnings.warn(f"{self._name}'s MJPG is {why}, which RTP/JPEG cannot carry: its frames are "
                              "re-encoded at 4:2:0", RuntimeWarning, stacklevel=2)  # fmt: skip
        return jpeg if self._jpeg_kind == _CARRIABLE else rtp_jpeg.reencoded(jpeg)

    def _push(self, frame: Frame) -> None:
        with self._lock:
            sources = list(self._sources)
        if not sources:
            return
        gst = self._gst
        data = frame.image.tobytes()
        if frame.pixel_format == "MJPG":
            data = self._carriable(data)
            if data is None:
                return
        captured = round(frame.timestamp * _NS_PER_S)
        for source in sources:
            base = source.get_base_time()
            if base == 0:
                # Not playing yet: a time would be read against no start, as
                # seconds since boot, and the stream would wait that long.
                continue
            # The stream's running time at capture: the RTP timestamp the
            # payloader derives from it is the frame's capture time.
            pts = captured - base
            if pts < 0:
                continue  # captured before this stream started
            buffer = gst.Buffer.new_wrapped(data)
            buffer.pts = pts
            buffer.duration = self.frame_interval_ns or gst.CLOCK_TIME_NONE
            source.emit("push-buffer", buffer)


class _FeedOutput(BaseOutput):
    """The feed as the pump's output: each frame to every stream's source."""

    def __init__(self, feed: CameraFeed) -> None:
        super().__init__()
        self._feed = feed

    def write(self, frame: Frame) -> None:
        self._feed.frames_read += 1
        self._feed._push(frame)
        self.written += 1
