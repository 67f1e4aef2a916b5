"""Frames as preview JPEGs and luminance histograms.

MJPG frames pass through as they came. Every other format the conversions
take is encoded by the frame's own `to_jpeg` (libyuv, then libjpeg-turbo,
with the interpreter lock released), shrunk first by a power of two when it
is larger than the preview bound, so a 1920x1080 stream costs what a 960x540
one does.
"""

from __future__ import annotations

import math

import numpy as np

from .. import convert
from ..errors import ConversionError
from ..frame import Frame

# The largest preview the browser is sent of an uncompressed stream: big
# enough to judge focus on a laptop screen, small enough to encode at 30 fps
# on one core.
PREVIEW_BOUND = (1280, 720)
PREVIEW_QUALITY = 80
SNAPSHOT_QUALITY = 92
HISTOGRAM_BINS = 256
# A histogram needs only a sample of the pixels; MJPG frames decode at this
# fraction of their size (libjpeg's DCT scaling), others shrink alike.
_HISTOGRAM_SCALE = 2
# The scales the conversions take.
_SCALES = (1, 2, 4, 8)


def preview_factor(width: int, height: int, bound: tuple[int, int] = PREVIEW_BOUND) -> int:
    """The smallest scale the conversions take (1, 2, 4, 8) that fits
    width x height into `bound`, or 8 when none does."""
    wanted = max(1, math.ceil(width / bound[0]), math.ceil(height / bound[1]))
    return next((scale for scale in _SCALES if scale >= wanted), _SCALES[-1])


def encode_preview(frame: Frame, bound: tuple[int, int] | None = PREVIEW_BOUND, quality: int = PREVIEW_QUALITY) -> tuple[bytes, int, int]:
    """The frame as JPEG bytes for the browser, with the JPEG's width and
    height. MJPG comes back unchanged (and at its own size)."""
    if frame.pixel_format in convert.jpeg_formats():
        return frame.image.tobytes(), frame.width, frame.height
    if not can_preview(frame.pixel_format):
        raise ConversionError(f"the preview cannot show {frame.pixel_format} frames")
    factor = preview_factor(frame.width, frame.height, bound) if bound else 1
    data = frame.to_jpeg(quality=quality, scale=factor)
    return data, -(-frame.width // factor), -(-frame.height // factor)


def can_preview(pixel_format: str) -> bool:
    return pixel_format in convert.known_formats()


def luminance_histogram(frame: Frame) -> list[int]:
    """Counts of luma values 0..255 over a sample of the frame's pixels."""
    if not can_preview(frame.pixel_format):
        raise ConversionError(f"the preview cannot show {frame.pixel_format} frames")
    luma = frame.to_grey(scale=_HISTOGRAM_SCALE)
    counts: list[int] = np.bincount(luma.reshape(-1), minlength=HISTOGRAM_BINS).tolist()
    return counts
