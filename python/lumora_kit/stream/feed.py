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

from ..camera import Camera
from ..errors import LumoraError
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
        # Bytes to give the camera to read a frame into, once one was seen.
        self._room = 0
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
        source = _IntoBuffers(self, self._camera) if isinstance(self._camera, Camera) else self._camera
        result = Pump(source, [_FeedOutput(self, source)], timeout=None, read_slice=_READ_SLICE_S).run(self._stopping)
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

    def _read_into(self, camera: Camera, timeout: float | None) -> tuple[Frame, Any]:
        """The next frame and, while streams watch, the GStreamer buffer
        the camera read it into: one copy instead of three (into the
        module's memory, out as bytes, into GStreamer's). None when the
        frame came the plain way: the first one, one larger than those
        before it, MJPG that is re-encoded."""
        room = self._room
        if not room or not self._sources or self._jpeg_kind not in (None, _CARRIABLE):
            frame = camera.read(timeout)
            # MJPG frames vary in length: room for one a quarter larger.
            self._room = frame.size + frame.size // 4 if frame.pixel_format == "MJPG" else frame.size
            return frame, None
        buffer = self._gst.Buffer.new_allocate(None, room, None)
        mapped, info = buffer.map(self._gst.MapFlags.WRITE)
        if not mapped:
            raise LumoraError("GStreamer could not map a buffer to read a frame into")
        try:
            frame = camera.read(timeout, out=info.data)
        except ValueError:  # larger than the room: it stayed, for a plain read
            self._room = 0
            return self._read_into(camera, timeout)
        finally:
            buffer.unmap(info)
        buffer.set_size(frame.size)
        return frame, buffer

    def _push(self, frame: Frame, held: Any = None) -> None:
        with self._lock:
            sources = list(self._sources)
        if not sources:
            return
        gst = self._gst
        data = None
        if held is None:
            data = frame.image.tobytes()
            if frame.pixel_format == "MJPG":
                data = self._carriable(data)
                if data is None:
                    return
        elif frame.pixel_format == "MJPG" and self._jpeg_kind is None:
            # Decided on plain reads; this frame is carriable or undecided.
            checked = self._carriable(bytes(held.extract_dup(0, held.get_size())))
            if checked is None:
                return
            if self._jpeg_kind != _CARRIABLE:
                held, data = None, checked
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
            # A copy of a held buffer shares its memory: only the times are its own.
            buffer = gst.Buffer.new_wrapped(data) if held is None else held.copy()
            buffer.pts = pts
            buffer.duration = self.frame_interval_ns or gst.CLOCK_TIME_NONE
            source.emit("push-buffer", buffer)


class _IntoBuffers:
    """A kit camera as the feed's pump reads it: each frame read straight
    into the GStreamer buffer that goes out (`held`, for the frame just
    read); everything else is the camera's."""

    def __init__(self, feed: CameraFeed, camera: Camera) -> None:
        self._feed = feed
        self._camera = camera
        self.held: Any = None

    def __getattr__(self, name: str) -> Any:
        return getattr(self._camera, name)

    def read(self, timeout: float | None = None) -> Frame:
        self.held = None
        frame, self.held = self._feed._read_into(self._camera, timeout)
        return frame


class _FeedOutput(BaseOutput):
    """The feed as the pump's output: each frame to every stream's source."""

    def __init__(self, feed: CameraFeed, source: Any) -> None:
        super().__init__()
        self._feed = feed
        self._source = source

    def write(self, frame: Frame) -> None:
        self._feed.frames_read += 1
        self._feed._push(frame, getattr(self._source, "held", None))
        self.written += 1
