"""Frames to RGB, BGR and grey numpy arrays, and to JPEG bytes.

The conversions are compiled (`lumora_kit._pixels`, on libyuv and
libjpeg-turbo): YUV layouts with the ITU-R BT.601 matrix on limited range
(Y 16..235, U and V 16..240), the range cameras deliver, within 2 of
OpenCV's `cvtColor` on the same bytes; grey from YUV is the Y channel as it
is; Y8 is grey already and Y16 keeps its high byte; MJPG frames are decoded
by libjpeg-turbo with the JPEG's own full-range colour (grey decodes the
luminance alone), at 1/2, 1/4 or 1/8 of the size when `scale` asks. Other
Python threads run while a frame converts. `out=` fills an array the caller
keeps instead of making a new one each frame.
"""

from __future__ import annotations

import functools
from typing import Any

import numpy as np
import numpy.typing as npt

import lumora

from . import _pixels
from .errors import ConversionError

DEFAULT_JPEG_QUALITY = 85

U8Array = npt.NDArray[np.uint8]


def frame_array(data: Any, width: int, height: int, pixel_format: str) -> npt.NDArray[Any]:
    """Raw frame bytes (bytes, bytearray, memoryview or a 1-D array) shaped
    as `Frame.image` is for that pixel format; no copy. The shape comes from
    the module's pixel-format table (`lumora.Cam.pixelFormat`)."""
    flat = np.frombuffer(data, dtype=np.uint8)
    try:
        layout = lumora.Cam.pixelFormat(pixel_format)
    except ValueError:
        return flat
    shape = layout.shape(width, height)
    if shape is None:
        return flat
    return flat[: layout.frameBytes(width, height)].view(np.dtype(layout.dtype).newbyteorder("<")).reshape(shape)


def to_rgb(
    image: Any,
    pixel_format: str,
    *,
    width: int | None = None,
    height: int | None = None,
    out: U8Array | None = None,
    scale: int = 1,
) -> U8Array:
    """`image` (shaped as `Frame.image`, or the frame's bytes with `width`
    and `height`) as a (height, width, 3) uint8 RGB array, at 1/`scale`
    (1, 2, 4 or 8) of its size; into `out` when given. Raises
    ConversionError naming the reason when the frame cannot be converted,
    ValueError for a wrong `out` or `scale`."""
    return _convert(image, pixel_format, "rgb", width, height, out, scale)


def to_bgr(
    image: Any,
    pixel_format: str,
    *,
    width: int | None = None,
    height: int | None = None,
    out: U8Array | None = None,
    scale: int = 1,
) -> U8Array:
    """Like `to_rgb`, in B, G, R order: what OpenCV takes."""
    return _convert(image, pixel_format, "bgr", width, height, out, scale)


def to_grey(
    image: Any,
    pixel_format: str,
    *,
    width: int | None = None,
    height: int | None = None,
    out: U8Array | None = None,
    scale: int = 1,
) -> U8Array:
    """Like `to_rgb`, as a (height, width) uint8 grey (luma) array."""
    return _convert(image, pixel_format, "grey", width, height, out, scale)


def to_jpeg(
    image: Any,
    pixel_format: str,
    *,
    width: int | None = None,
    height: int | None = None,
    quality: int | None = None,
    scale: int = 1,
) -> bytes:
    """The frame as JPEG bytes, `quality` 1 to 100 (default 85), at
    1/`scale` of its size. An MJPG frame at scale 1 without a `quality`
    comes back as it came; with one it is decoded and encoded again at that
    quality."""
    data, frame_width, frame_height = _described(image, pixel_format, width, height)
    if pixel_format in jpeg_formats() and scale == 1 and quality is not None:
        rgb: U8Array = _pixels.to_array(data, frame_width, frame_height, pixel_format, "rgb", None, 1)
        data, frame_width, frame_height, pixel_format = rgb, rgb.shape[1], rgb.shape[0], "RGB"
    jpeg: bytes = _pixels.to_jpeg(
        data, frame_width, frame_height, pixel_format, DEFAULT_JPEG_QUALITY if quality is None else quality, scale
    )
    return jpeg


def known_formats() -> tuple[str, ...]:
    """The pixel formats the conversions take."""
    formats: tuple[str, ...] = _pixels.known_formats()
    return formats


@functools.cache
def jpeg_formats() -> frozenset[str]:
    """The formats whose frames are JPEG pictures (MJPG): the compressed
    formats of the module's pixel-format table that the conversions take,
    libjpeg-turbo being their one decoder."""
    return frozenset(name for name in known_formats() if lumora.Cam.pixelFormat(name).compressed)


def _convert(
    image: Any, pixel_format: str, target: str, width: int | None, height: int | None, out: Any, scale: int
) -> U8Array:
    data, frame_width, frame_height = _described(image, pixel_format, width, height)
    converted: U8Array = _pixels.to_array(data, frame_width, frame_height, pixel_format, target, out, scale)
    return converted


def _described(image: Any, pixel_format: str, width: int | None, height: int | None) -> tuple[Any, int, int]:
    """The frame's bytes and size: as given, else from the image's shape
    (rows, then pixels), else (for MJPG) from the JPEG's header (0, 0)."""
    array = np.asarray(image)
    if not array.flags.c_contiguous:
        array = np.ascontiguousarray(array)
    if width is None or height is None:
        if array.ndim >= 2:
            height, width = array.shape[:2]
        elif pixel_format in jpeg_formats():
            height = width = 0
        else:
            raise ConversionError(
                f"a {pixel_format} frame given as {array.ndim}-D bytes needs its width and height"
            )
    width, height = int(width), int(height)
    if abs(width) > _pixels.MAX_SIDE or abs(height) > _pixels.MAX_SIDE:
        # Refused here: the converters take sizes that fit their integers.
        raise ConversionError(
            f"a {pixel_format} frame of {width}x{height} is not a picture size"
            f" (1 to {_pixels.MAX_SIDE} pixels a side)"
        )
    return array, width, height
