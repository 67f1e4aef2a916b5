"""One camera's frames into a Matroska file through PyAV (FFmpeg's libraries).

MJPG frames go in as they came (each JPEG is a packet); raw frames are
encoded, losslessly with FFV1 or with H.264. Each frame's capture time,
relative to the file's first frame, is its packet time; Matroska counts
milliseconds, so two frames within the same millisecond get consecutive
ones to keep the times strictly increasing (the sidecar has the exact time).
The stream declares the camera's exact rate (30000/1001 stays that), which
players and OpenCV take for the file's rate and, with its length, its
frame count.

The muxer holds a cluster in memory until it is complete; clusters of about
a second bound both that memory and what a full disk or a kill can cost.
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
# Matroska's muxer closes a cluster at the first key frame past this many
# milliseconds (5000 by default); a key frame a second keeps to it.
_MUXER_OPTIONS = {"cluster_time_limit": "1000"}
_KEY_FRAMES_PER_S = 1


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
    Without it an existing file is refused (FileExistsError); a folder of
    that name is never replaced (IsADirectoryError)."""
    if path.is_dir():
        raise IsADirectoryError(f"{path} is a folder; lumora writes a file of that name and replaces files only")
    if force:
        try:
            path.unlink()
        except FileNotFoundError:
            pass
    os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))


class VideoFile:
    """A Matroska file being written; `close()` finishes it (also after a
    failed write: what was written before stays playable)."""

    def __init__(self, path: Path, first: Frame, *, codec: str, rate: tuple[int, int] | None = None) -> None:
        """`rate`: the camera's exact frame rate (numerator, denominator),
        declared as the stream's; None when the camera gives none (the file
        then declares none, and players go by the frames' times)."""
        import av

        if codec not in CODECS:
            raise LumoraError(f"unknown codec {codec!r}; known: {', '.join(CODECS)}")
        if not recordable(first.pixel_format):
            known = ", ".join(["MJPG", *_RAW_FORMATS])
            raise LumoraError(f"lumora cannot record {first.pixel_format or 'this pixel format'}; it records {known}")
        self.path = path
        self.pixel_format = first.pixel_format
        self.width, self.height = first.width, first.height
        self.rate = Fraction(*rate) if rate is not None and rate[0] > 0 and rate[1] > 0 else None
        # The first frame is at 0, so the file's length is the recording's.
        self._start = first.timestamp
        self._last_pts = -1
        self._container: Any = av.open(str(path), "w", format="matroska", options=_MUXER_OPTIONS)
        self._raw: tuple[str, str] | None = None
        stream: Any
        if first.pixel_format == "MJPG":
            stream = self._container.add_stream("mjpeg", rate=self.rate)
            stream.codec_context.pix_fmt = "yuvj422p"
        else:
            source, targets = _RAW_FORMATS[first.pixel_format]
            encoder = "ffv1" if codec == "ffv1" else h264_encoder()
            if encoder is None:
                raise LumoraError("this FFmpeg build has no H.264 encoder; record with --codec ffv1")
            stream = self._container.add_stream(encoder, rate=self.rate, options=_H264_OPTIONS if codec == "h264" else {})
            stream.codec_context.pix_fmt = targets[codec]
            stream.codec_context.time_base = TIME_BASE
            per_second = round(self.rate) if self.rate is not None else 30
            stream.codec_context.gop_size = max(1, per_second // _KEY_FRAMES_PER_S)
            self._raw = (source, targets[codec])
        stream.codec_context.width, stream.codec_context.height = first.width, first.height
        stream.time_base = TIME_BASE
        self._stream = stream
        self.frames = 0
        self.closed = False

    def pts(self, frame: Frame) -> int:
        """The frame's time in the file: milliseconds since the first frame,
        strictly after the last one."""
        return max(round((frame.timestamp - self._start) / TIME_BASE), self._last_pts + 1, 0)

    def check(self, frame: Frame) -> None:
        """Raises LumoraError for a frame this file cannot take (another format)."""
        if (frame.pixel_format, frame.width, frame.height) != (self.pixel_format, self.width, self.height):
            raise LumoraError(
                f"the camera changed its format to {frame.pixel_format} {frame.width}x{frame.height} during the recording"
            )

    def write(self, frame: Frame) -> int:
        """Writes one frame; returns its time in the file (milliseconds)."""
        import av

        self.check(frame)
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


def frames_in_file(path: Path) -> int:
    """How many whole frames a Matroska file holds, as a player reads them
    (0 for a file that does not open): what is left of a file whose writing
    failed."""
    import av

    count = 0
    try:
        with av.open(str(path)) as container:
            for packet in container.demux(video=0):
                if packet.size and not packet.is_corrupt:
                    count += 1
    except (av.error.FFmpegError, OSError, IndexError):
        pass  # the file ends there
    return count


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
