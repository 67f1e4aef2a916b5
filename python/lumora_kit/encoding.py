"""Camera frames into FFmpeg packets (PyAV), for every output that writes
through FFmpeg: video files and streams pushed to a server.

MJPG frames become packets as they came (each JPEG is one); raw frames are
encoded, losslessly with FFV1 or with H.264. Where the packets go is the
output's business: an encoder only makes them for a stream of the output's
container."""

from __future__ import annotations

from fractions import Fraction
from typing import Any

import numpy as np

from .errors import LumoraError
from .frame import Frame

CODECS = ("ffv1", "h264")
# Pixel formats encoded from raw frames: FFmpeg's name for the frame as it
# came, and what each encoder is given (lossless for FFV1).
RAW_FORMATS = {
    "YUY2": ("yuyv422", {"ffv1": "yuv422p", "h264": "yuv420p"}),
    "UYVY": ("uyvy422", {"ffv1": "yuv422p", "h264": "yuv420p"}),
    "YVYU": ("yvyu422", {"ffv1": "yuv422p", "h264": "yuv420p"}),
    "Y8": ("gray", {"ffv1": "gray", "h264": "yuv420p"}),
    "Y16": ("gray16le", {"ffv1": "gray16le", "h264": "yuv420p"}),
    "NV12": ("nv12", {"ffv1": "yuv420p", "h264": "yuv420p"}),
    "RGB": ("rgb24", {"ffv1": "bgr0", "h264": "yuv420p"}),
    "BGR": ("bgr24", {"ffv1": "bgr0", "h264": "yuv420p"}),
}
_H264_ENCODERS = ("libx264", "h264")
# What a file wants: quality at a moderate speed.
FILE_H264_OPTIONS = {"preset": "veryfast", "crf": "18"}
# What a live stream wants: no frame held back, a steady bitrate.
LIVE_H264_OPTIONS = {"preset": "ultrafast", "tune": "zerolatency"}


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


def encodable(pixel_format: str) -> bool:
    return pixel_format == "MJPG" or pixel_format in RAW_FORMATS


class FrameEncoder:
    """One video stream of `container` fed with camera frames of one mode.
    `rate` is declared as the stream's (None: none declared); a key frame
    comes every `key_frame_interval_s`."""

    def __init__(
        self,
        container: Any,
        first: Frame,
        *,
        codec: str,
        rate: Fraction | None,
        time_base: Fraction,
        h264_options: dict[str, str] | None = None,
        bitrate: int | None = None,
        key_frame_interval_s: float = 1.0,
    ) -> None:
        if codec not in CODECS:
            raise LumoraError(f"unknown codec {codec!r}; known: {', '.join(CODECS)}")
        if not encodable(first.pixel_format):
            known = ", ".join(["MJPG", *RAW_FORMATS])
            raise LumoraError(f"lumora cannot encode {first.pixel_format or 'this pixel format'}; it encodes {known}")
        self.pixel_format = first.pixel_format
        self.width, self.height = first.width, first.height
        self._time_base = time_base
        self._raw: tuple[str, str] | None = None
        stream: Any
        if first.pixel_format == "MJPG":
            stream = container.add_stream("mjpeg", rate=rate)
            stream.codec_context.pix_fmt = "yuvj422p"
        else:
            source, targets = RAW_FORMATS[first.pixel_format]
            encoder = "ffv1" if codec == "ffv1" else h264_encoder()
            if encoder is None:
                raise LumoraError("this FFmpeg build has no H.264 encoder; use ffv1")
            options = (h264_options or FILE_H264_OPTIONS) if codec == "h264" else {}
            stream = container.add_stream(encoder, rate=rate, options=options)
            stream.codec_context.pix_fmt = targets[codec]
            stream.codec_context.time_base = time_base
            if bitrate is not None:
                stream.codec_context.bit_rate = bitrate
            per_second = round(rate) if rate is not None else 30
            stream.codec_context.gop_size = max(1, round(per_second * key_frame_interval_s))
            self._raw = (source, targets[codec])
        stream.codec_context.width, stream.codec_context.height = first.width, first.height
        stream.time_base = time_base
        self.stream = stream

    def check(self, frame: Frame) -> None:
        """Raises LumoraError for a frame of another mode."""
        if (frame.pixel_format, frame.width, frame.height) != (self.pixel_format, self.width, self.height):
            raise LumoraError(
                f"the camera changed its format to {frame.pixel_format} {frame.width}x{frame.height} "
                f"from {self.pixel_format} {self.width}x{self.height}"
            )

    def encode(self, frame: Frame, pts: int) -> list[Any]:
        """The packets for `frame` at `pts` (in the time base); an encoder
        may hold a raw frame back and give it with a later one."""
        import av

        self.check(frame)
        if self._raw is None:
            # The JPEG's bytes as a buffer: the packet refers to them, no copy.
            packet = av.Packet(frame.image.data)
            packet.stream = self.stream
            packet.pts = packet.dts = pts
            packet.time_base = self._time_base
            packet.is_keyframe = True
            return [packet]
        picture = video_frame(frame, self._raw[0]).reformat(format=self._raw[1])
        picture.pts = pts
        picture.time_base = self._time_base
        return list(self.stream.encode(picture))

    def flush(self) -> list[Any]:
        """What the encoder still holds."""
        return [] if self._raw is None else list(self.stream.encode(None))


def video_frame(frame: Frame, source: str) -> Any:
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
    if source in ("rgb24", "bgr24"):
        return [(height, 3 * width)]
    return [(height, 2 * width)]  # packed 4:2:2 and 16-bit grey
