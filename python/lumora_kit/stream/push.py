"""A camera's frames pushed to a server the user runs, through FFmpeg
(PyAV): RTSP (ANNOUNCE and RECORD, as MediaMTX takes it), RTMP, SRT and
MPEG-TS over UDP.

MJPG goes out as it came where the protocol carries it (RTSP, as RTP/JPEG);
elsewhere, and for raw formats, frames are encoded to H.264 with x264's
zero-latency tuning. Each frame's time in the stream is its capture time
since the first frame."""

from __future__ import annotations

from fractions import Fraction
from typing import Any
from urllib.parse import urlsplit

from ..devices import CameraInfo
from ..encoding import LIVE_H264_OPTIONS, FrameEncoder
from ..errors import LumoraError
from ..formats import Format
from ..frame import Frame
from ..outputs.base import OutputReport

# FFmpeg's container for each protocol, and whether it carries MJPG.
PROTOCOLS = {
    "rtsp": ("rtsp", True),
    "rtmp": ("flv", False),
    "rtmps": ("flv", False),
    "srt": ("mpegts", False),
    "udp": ("mpegts", False),
}
TIME_BASE = Fraction(1, 90_000)  # RTP's video clock, which every protocol here can take
_OPTIONS = {"rtsp": {"rtsp_transport": "tcp"}}


class PushError(LumoraError, ConnectionError):
    """The server cannot be reached, refused the stream, or went away."""


def push_target(url: str) -> tuple[str, bool]:
    """(FFmpeg's container name, whether MJPG goes as it came) for `url`;
    ValueError for a protocol not pushed to."""
    scheme = urlsplit(url).scheme.lower()
    if scheme not in PROTOCOLS:
        raise ValueError(f"{url!r}: push to {', '.join(s + '://' for s in PROTOCOLS)}")
    return PROTOCOLS[scheme]


class PushOutput:
    """Frames of one mode sent to `url`, an output on the pump's seam. The
    connection opens on the first frame (the stream is described by it);
    `close()` ends the stream."""

    def __init__(self, url: str, *, rate: tuple[int, int] | None, bitrate_kbps: int) -> None:
        self.url = url
        self._format, self._passes_mjpg = push_target(url)
        self._rate = Fraction(*rate) if rate and rate[0] > 0 and rate[1] > 0 else None
        self._bitrate = bitrate_kbps * 1000
        self._container: Any = None
        self._encoder: FrameEncoder | None = None
        self._start = 0.0
        self._last_pts = -1
        self.frames = 0

    def open(self, camera: CameraInfo, format: Format) -> None:
        if self._rate is None and format.rate and format.rate[0] > 0 and format.rate[1] > 0:
            self._rate = Fraction(*format.rate)

    def report(self) -> OutputReport:
        return OutputReport(written=self.frames)

    def _open(self, first: Frame) -> None:
        import av

        try:
            self._container = av.open(self.url, "w", format=self._format,
                                      options=_OPTIONS.get(self._format, {}), timeout=10)  # fmt: skip
        except (av.FFmpegError, OSError) as error:
            raise PushError(f"cannot push to {shown(self.url)}: {_reason(error)}") from None
        self._encoder = FrameEncoder(
            self._container, first, codec="h264", rate=self._rate, time_base=TIME_BASE,
            h264_options=LIVE_H264_OPTIONS, bitrate=self._bitrate,
        )  # fmt: skip
        self._start = first.timestamp

    def write(self, frame: Frame) -> None:
        import av

        if frame.pixel_format == "MJPG" and not self._passes_mjpg:
            frame = _as_rgb(frame)
        if self._container is None:
            self._open(frame)
        assert self._encoder is not None
        pts = max(round((frame.timestamp - self._start) / TIME_BASE), self._last_pts + 1)
        try:
            self._container.mux(self._encoder.encode(frame, pts))
        except (av.FFmpegError, OSError) as error:
            raise PushError(f"pushing to {shown(self.url)} failed: {_reason(error)}") from None
        self._last_pts = pts
        self.frames += 1

    def close(self) -> None:
        if self._container is None:
            return
        container, self._container = self._container, None
        import av

        # A server that went away has what it got; closing says nothing more.
        try:
            if self._encoder is not None:
                container.mux(self._encoder.flush())
        except (av.FFmpegError, OSError):
            pass
        try:
            container.close()
        except (av.FFmpegError, OSError):
            pass


def _as_rgb(frame: Frame) -> Frame:
    """An MJPG frame decoded, for a protocol that cannot carry JPEGs."""
    from dataclasses import replace

    return replace(frame, image=frame.to_rgb(), pixel_format="RGB", size=frame.width * frame.height * 3)


def _reason(error: Exception) -> str:
    """FFmpeg's reason without the address it adds (which may hold a password)."""
    return str(getattr(error, "strerror", None) or type(error).__name__)


def shown(url: str) -> str:
    """`url` without its password."""
    parts = urlsplit(url)
    if parts.password is None:
        return url
    netloc = f"{parts.username}:***@{parts.hostname}" + (f":{parts.port}" if parts.port else "")
    return parts._replace(netloc=netloc).geturl()
