"""One camera's frames into a Matroska file through PyAV (FFmpeg's libraries).

MJPG frames go in as they came (each JPEG is a packet); raw frames are
encoded, losslessly with FFV1 or with H.264. Each frame's capture time,
relative to the recording's start, is its packet time; Matroska counts
milliseconds, so two frames within the same millisecond get consecutive
ones to keep the times strictly increasing (the sidecar has the exact time).
"""

from __future__ import annotations

import os
from fractions import Fraction
from pathlib import Path
from typing import Any

import numpy as np

from .errors import LumoraError
from .frame import Frame

CODECS = ("ffv1", "h264")
TIME_BASE = Fraction(1, 1000)
# Pixel formats recorded from raw frames: FFmpeg's name for the frame as it
# came, and what each encoder is given (lossless for FFV1).
_RAW_FORMATS = {
    "YUY2": ("yuyv422", {"ffv1": "yuv422p", "h264": "yuv420p"}),
    "UYVY": ("uyvy422", {"ffv1": "yuv422p", "h264": "yuv420p"}),
    "YVYU": ("yvyu422", {"ffv1": "yuv422p", "h264": "yuv420p"}),
    "Y8": ("gray", {"ffv1": "gray", "h264": "yuv420p"}),
    "Y16": ("gray16le", {"ffv1": "gray16le", "h264": "yuv420p"}),
    "NV12": ("nv12", {"ffv1": "yuv420p", "h264": "yuv420p"}),
}
_H264_ENCODERS = ("libx264", "h264")
_H264_OPTIONS = {"preset": "veryfast", "crf": "18"}


def h264_encoder() -> str | None:
    """The name of an H.264 encoder this FFmpeg build has, or None."""
    import av

    for name in _H264_ENCODERS:
        try:
            av.codec.Codec(name, "w")
        except Exception:
            continue
        return name
    return None


def recordable(pixel_format: str) -> bool:
    return pixel_format == "MJPG" or pixel_format in _RAW_FORMATS


def create_exclusive(path: Path, force: bool) -> None:
    """Makes `path` as a new empty file; with `force` an old one goes first.
    Without it an existing file is refused (FileExistsError)."""
    if force:
        try:
            path.unlink()
        except FileNotFoundError:
            pass
    os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))


class VideoFile:
    """A Matroska file being written; `close()` finishes it (also after a
    failed write: what was written before stays playable)."""

    def __init__(self, path: Path, first: Frame, *, codec: str, start: float, rate: int = 30) -> None:
        import av

        if codec not in CODECS:
            raise LumoraError(f"unknown codec {codec!r}; known: {', '.join(CODECS)}")
        if not recordable(first.pixel_format):
            known = ", ".join(["MJPG", *_RAW_FORMATS])
            raise LumoraError(f"lumora cannot record {first.pixel_format or 'this pixel format'}; it records {known}")
        self.path = path
        self.pixel_format = first.pixel_format
        self.width, self.height = first.width, first.height
        self._start = start
        self._last_pts = -1
        self._container: Any = av.open(str(path), "w", format="matroska")
        self._raw: tuple[str, str] | None = None
        stream: Any
        if first.pixel_format == "MJPG":
            stream = self._container.add_stream("mjpeg", rate=rate)
            stream.pix_fmt = "yuvj422p"
        else:
            source, targets = _RAW_FORMATS[first.pixel_format]
            encoder = "ffv1" if codec == "ffv1" else h264_encoder()
            if encoder is None:
                raise LumoraError("this FFmpeg build has no H.264 encoder; record with --codec ffv1")
            stream = self._container.add_stream(encoder, rate=rate, options=_H264_OPTIONS if codec == "h264" else {})
            stream.pix_fmt = targets[codec]
            stream.codec_context.time_base = TIME_BASE
            self._raw = (source, targets[codec])
        stream.width, stream.height = first.width, first.height
        stream.time_base = TIME_BASE
        self._stream = stream
        self.frames = 0
        self.closed = False

    def pts(self, frame: Frame) -> int:
        """The frame's time in the file: milliseconds since the start,
        strictly after the last one."""
        return max(round((frame.timestamp - self._start) / TIME_BASE), self._last_pts + 1, 0)

    def write(self, frame: Frame) -> int:
        """Writes one frame; returns its time in the file (milliseconds)."""
        import av

        if (frame.pixel_format, frame.width, frame.height) != (self.pixel_format, self.width, self.height):
            raise LumoraError(
                f"the camera changed its format to {frame.pixel_format} {frame.width}x{frame.height} during the recording"
            )
        pts = self.pts(frame)
        if self._raw is None:
            # The JPEG's bytes as a buffer: the packet refers to them, no copy.
            packet = av.Packet(frame.image.data)
            packet.stream = self._stream
            packet.pts = packet.dts = pts
            packet.time_base = TIME_BASE
            packet.is_keyframe = True
            self._container.mux(packet)
        else:
            picture = _video_frame(frame, self._raw[0]).reformat(format=self._raw[1])
            picture.pts = pts
            picture.time_base = TIME_BASE
            self._container.mux(self._stream.encode(picture))
        self._last_pts = pts
        self.frames += 1
        return pts

    def close(self) -> None:
        """Flushes the encoder and writes the file's index. Raises what the
        disk said when it refused; the file stays playable up to the last
        frame written either way."""
        if self.closed:
            return
        self.closed = True
        try:
            if self._raw is not None:
                self._container.mux(self._stream.encode(None))
        finally:
            self._container.close()


def _video_frame(frame: Frame, source: str) -> Any:
    """An FFmpeg frame holding the camera's bytes, row by row (FFmpeg's rows
    may be longer than the picture's)."""
    import av

    picture = av.VideoFrame(frame.width, frame.height, source)
    data = frame.image.reshape(-1).view(np.uint8)
    offset = 0
    for plane, (rows, row_bytes) in zip(picture.planes, _plane_rows(source, frame.width, frame.height)):
        target = np.frombuffer(memoryview(plane), np.uint8).reshape(-1, plane.line_size)[:rows]
        target[:, :row_bytes] = data[offset : offset + rows * row_bytes].reshape(rows, row_bytes)
        offset += rows * row_bytes
    return picture


def _plane_rows(source: str, width: int, height: int) -> list[tuple[int, int]]:
    """(rows, bytes per row) of each plane of a camera frame."""
    if source == "nv12":
        return [(height, width), ((height + 1) // 2, 2 * ((width + 1) // 2))]
    if source == "gray":
        return [(height, width)]
    return [(height, 2 * width)]  # packed 4:2:2 and 16-bit grey
