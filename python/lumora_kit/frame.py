"""A frame as a numpy array with its description."""

from __future__ import annotations

import dataclasses
import math
import sys
import time
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

from . import convert
from .errors import ConversionError


def frame_clock() -> float:
    """Now, in seconds on the clock of frames' times (`Frame.timestamp`,
    `arrival`, the module's `timestamp` and `captureTime`), to compare a
    frame's age or to wait for a frame made after a moment:
    `time.monotonic()`, except on Windows, where frames are stamped on the
    performance counter and Python 3.11's `time.monotonic()` reads the
    tick count (steps of 16 ms, another origin): `time.perf_counter()`
    there."""
    return _FRAME_CLOCK()


_FRAME_CLOCK = time.perf_counter if sys.platform == "win32" else time.monotonic


@dataclass(frozen=True, eq=False, repr=False)
class Frame:
    """One frame. `image` shares memory with the module's frame (no copy):
    shape (height, width, 2) uint8 for UYVY, YUY2 and YVYU, (height, width)
    uint8 for Y8, (height, width) uint16 for Y16, (height, width, 3) uint8
    for RGB and BGR (a frame read with `convert`), and the bytes in one
    dimension for MJPG and H264; `numpy.asarray(frame)` is the same array.
    A frame read as it came lends the module's memory, read-only:
    `frame.copy()` gives a frame whose image can be changed. A frame read
    with `convert` or into `out` is the caller's, and writable.
    `sequence` counts frames from the start of the stream; `timestamp` is
    when the frame was captured, in seconds of the `time.monotonic()` clock:
    the driver's own timestamp where it has one on that clock
    (`time_source` "device"), else the time the frame arrived ("arrival").
    `arrival` is when the frame reached the module, on the same clock (the
    same as `timestamp` unless given). On Windows that clock is the
    performance counter, `time.perf_counter()`'s: Python 3.11's
    `time.monotonic()` reads the tick count there. `frame_clock()` reads
    the frames' clock on every platform."""

    image: npt.NDArray[Any]
    width: int
    height: int
    pixel_format: str
    size: int
    sequence: int
    timestamp: float
    arrival: float = math.nan
    time_source: Literal["device", "arrival"] = "arrival"

    def __post_init__(self) -> None:
        if math.isnan(self.arrival):
            object.__setattr__(self, "arrival", self.timestamp)

    def __repr__(self) -> str:
        return (
            f"<Frame {self.pixel_format} {self.width}x{self.height} sequence {self.sequence} "
            f"at {self.timestamp:.6f} s, {self.size} bytes>"
        )

    def __array__(self, dtype: npt.DTypeLike | None = None, copy: bool | None = None) -> npt.NDArray[Any]:
        """`numpy.asarray(frame)`: the image (no copy unless asked for)."""
        image = self.image
        if dtype is not None and np.dtype(dtype) != image.dtype:
            if copy is False:
                raise ValueError(f"a {image.dtype} frame is not {np.dtype(dtype)} without a copy")
            return image.astype(dtype)
        return image.copy() if copy else image

    def _repr_jpeg_(self) -> bytes | None:
        """A notebook shows the frame as its picture (None: as text, for a
        format the conversions do not take)."""
        try:
            return self.to_jpeg()
        except ConversionError:
            return None

    def copy(self) -> Frame:
        """The same frame with a copy of its image: writable, and kept
        whatever becomes of the camera's memory."""
        return dataclasses.replace(self, image=self.image.copy())

    def to_rgb(self, out: npt.NDArray[np.uint8] | None = None, *, scale: int = 1) -> npt.NDArray[np.uint8]:
        """The frame as (height, width, 3) RGB, into `out` when given; at
        1/`scale` (1, 2, 4, 8) of its size. See `lumora_kit.to_rgb`."""
        return convert.to_rgb(self.image, self.pixel_format, width=self.width, height=self.height, out=out, scale=scale)

    def to_bgr(self, out: npt.NDArray[np.uint8] | None = None, *, scale: int = 1) -> npt.NDArray[np.uint8]:
        """The frame as (height, width, 3) BGR, what OpenCV takes; like `to_rgb`."""
        return convert.to_bgr(self.image, self.pixel_format, width=self.width, height=self.height, out=out, scale=scale)

    def to_grey(self, out: npt.NDArray[np.uint8] | None = None, *, scale: int = 1) -> npt.NDArray[np.uint8]:
        """The frame as (height, width) grey; like `to_rgb`."""
        return convert.to_grey(self.image, self.pixel_format, width=self.width, height=self.height, out=out, scale=scale)

    def to_jpeg(self, *, quality: int | None = None, scale: int = 1) -> bytes:
        """The frame as JPEG bytes, `quality` 1 to 100 (default 85). An MJPG
        frame at scale 1 comes back as it came, unless a `quality` is given:
        then it is decoded and encoded again at that quality."""
        return convert.to_jpeg(
            self.image, self.pixel_format, width=self.width, height=self.height, quality=quality, scale=scale
        )
