"""A frame as a numpy array with its description."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from . import convert


@dataclass(frozen=True, eq=False)
class Frame:
    """One frame. `image` shares memory with the module's frame (no copy):
    shape (height, width, 2) uint8 for UYVY, YUY2 and YVYU, (height, width)
    uint8 for Y8, (height, width) uint16 for Y16, and the bytes in one
    dimension for MJPG and H264. It is read-only; copy it to change it.
    `sequence` counts frames from the start of the stream; `timestamp` is
    when the frame was captured, in seconds of the monotonic clock."""

    image: npt.NDArray[Any]
    width: int
    height: int
    pixel_format: str
    size: int
    sequence: int
    timestamp: float

    def to_rgb(self) -> npt.NDArray[np.uint8]:
        """The frame as (height, width, 3) RGB; see `lumora_kit.to_rgb`."""
        return convert.to_rgb(self.image, self.pixel_format)

    def to_grey(self) -> npt.NDArray[np.uint8]:
        """The frame as (height, width) grey; see `lumora_kit.to_grey`."""
        return convert.to_grey(self.image, self.pixel_format)
