"""`VideoWriter`: a program's own frames (arrays it processed or drew) into
a video file, as OpenCV's VideoWriter takes them, with the times the
program gives."""

from __future__ import annotations

import math
from fractions import Fraction
from pathlib import Path
from types import TracebackType
from typing import Any

import numpy as np
import numpy.typing as npt

from .encoding import CODECS
from .errors import LumoraError
from .frame import Frame
from .video_file import VideoFile, create_exclusive

# The arrays taken, by pixel format: (dimensions, channels of the last one).
_SHAPES = {"BGR": (3, 3), "RGB": (3, 3), "Y8": (2, None), "YUY2": (3, 2), "UYVY": (3, 2), "NV12": (2, None)}
_ALIASES = {"GREY": "Y8", "GRAY": "Y8"}
# A rate given as a float is read as a fraction of at most this denominator,
# unless it is within _SAME_RATE of a whole or a 1000/1001 rate.
_RATE_DENOMINATOR = 1001
_SAME_RATE = 1e-4


class VideoWriter:
    """Writes arrays to a Matroska file at `path` (refusing an existing file
    unless `force`): BGR (what OpenCV draws on) or RGB (height, width, 3)
    uint8, grey (height, width) uint8 ("GREY"), YUY2/UYVY (height, width,
    2), NV12 (height * 3 // 2, width). `fps` (a number, 29.97 read as
    30000/1001, or an exact (numerator, denominator)) is the rate the file
    declares; each frame's time is the `timestamp` given to `write` (seconds
    on any clock, such as a camera frame's `timestamp`), or its index over
    `fps`. `codec`: "ffv1" (lossless, the default) or "h264". The size is
    the first frame's; `close()` (or the end of a `with` block) finishes the
    file."""

    def __init__(
        self,
        path: str | Path,
        *,
        fps: float | tuple[int, int] = 30.0,
        pixel_format: str = "BGR",
        codec: str = "ffv1",
        force: bool = False,
    ) -> None:
        if codec not in CODECS:
            raise ValueError(f"unknown codec {codec!r}; known: {', '.join(CODECS)}")
        self.pixel_format = _ALIASES.get(pixel_format.upper(), pixel_format.upper())
        if self.pixel_format not in _SHAPES:
            raise ValueError(f"unknown pixel format {pixel_format!r}; known: {', '.join(['GREY', *_SHAPES])}")
        self.rate = _rate(fps)
        self.path = Path(path)
        self.codec = codec
        create_exclusive(self.path, force)
        self._file: VideoFile | None = None
        self._last_time = -math.inf
        self.frames = 0
        self.closed = False

    def write(self, image: npt.ArrayLike, timestamp: float | None = None) -> None:
        """Adds one frame; its `timestamp` must be later than the last one's."""
        if self.closed:
            raise LumoraError(f"{self.path} is closed")
        array = np.ascontiguousarray(image)
        width, height = self._size_of(array)
        when = self.frames / float(self.rate) if timestamp is None else float(timestamp)
        if not when > self._last_time:
            raise ValueError(f"timestamp {when} is not after the last frame's ({self._last_time})")
        frame = Frame(array, width, height, self.pixel_format, array.nbytes, self.frames, when)
        if self._file is None:
            self._file = VideoFile(self.path, frame, codec=self.codec, rate=(self.rate.numerator, self.rate.denominator))
        elif (width, height) != (self._file.width, self._file.height):
            raise ValueError(f"a {width}x{height} frame in a {self._file.width}x{self._file.height} file")
        self._file.write(frame)
        self._last_time = when
        self.frames += 1

    def _size_of(self, array: npt.NDArray[Any]) -> tuple[int, int]:
        dimensions, channels = _SHAPES[self.pixel_format]
        if array.dtype != np.uint8 or array.ndim != dimensions or (channels and array.shape[-1] != channels):
            wanted = "(height, width" + (f", {channels})" if channels else ")")
            raise ValueError(f"a {self.pixel_format} frame is a {wanted} uint8 array, not {array.shape} {array.dtype}")
        if self.pixel_format == "NV12":
            if array.shape[0] % 3:
                raise ValueError(f"an NV12 frame has height * 3 // 2 rows, not {array.shape[0]}")
            return array.shape[1], array.shape[0] * 2 // 3
        return array.shape[1], array.shape[0]

    def close(self) -> None:
        """Finishes the file (a writer given no frame leaves an empty file)."""
        if self.closed:
            return
        self.closed = True
        if self._file is not None:
            self._file.close()

    def __enter__(self) -> VideoWriter:
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None) -> None:
        self.close()


def _rate(fps: float | tuple[int, int]) -> Fraction:
    """The exact rate: a whole number, or one of the 1000/1001 rates (29.97
    is 30000/1001), or the nearest fraction with a small denominator."""
    if isinstance(fps, tuple):
        rate = Fraction(*fps)
    elif not math.isfinite(fps):
        raise ValueError(f"fps must be a finite number above 0, not {fps}")
    else:
        rate = Fraction(fps).limit_denominator(_RATE_DENOMINATOR)
        for exact in (Fraction(round(fps)), Fraction(round(fps * 1.001) * 1000, 1001)):
            if exact > 0 and abs(float(exact) - fps) < _SAME_RATE * fps:
                rate = exact
                break
    if not rate > 0:
        raise ValueError(f"fps must be above 0, not {fps}")
    return rate
