"""A frame as a numpy array with its description."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

from . import convert


@dataclass(frozen=True, eq=False)
class Frame:
    """One frame. `image` shares memory with the module's frame (no copy):
    shape (height, width, 2) uint8 for UYVY, YUY2 and YVYU, (height, width)
    uint8 for Y8, (height, width) uint16 for Y16, (height, width, 3) uint8
    for RGB and BGR (a frame read with `convert`), and the bytes in one
    dimension for MJPG and H264. It is read-only; copy it to change it.
    `sequence` counts frames from the start of the stream; `timestamp` is
    when the frame was captured, in seconds of the `time.monotonic()` clock:
    the driver's own timestamp where it has one on that clock
    (`time_source` "device"), else the time the frame arrived ("arrival").
    `arrival` is when the frame reached the module, on the same clock (the
    same as `timestamp` unless given)."""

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

    def to_jpeg(self, *, quality: int = 85, scale: int = 1) -> bytes:
        """The frame as JPEG bytes (an MJPG frame at scale 1 as it came)."""
        return convert.to_jpeg(
            self.image, self.pixel_format, width=self.width, height=self.height, quality=quality, scale=scale
        )
