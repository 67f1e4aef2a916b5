"""Frames to RGB and grey numpy arrays.

Packed 4:2:2 YUV (UYVY, YUY2, YVYU) is converted with the ITU-R BT.601
matrix on limited range (Y 16..235, U and V 16..240), the range cameras
deliver, in the same 20-bit fixed point OpenCV's `cvtColor` uses, so the
results agree with it to the bit. Grey from YUV is the Y channel as it is.
Y8 is grey already; Y16 keeps its high byte. MJPG frames are decoded with
simplejpeg (libjpeg-turbo), which honours the JPEG's own full-range colour.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt

import lumora

from .errors import ConversionError

# BT.601 limited range to RGB, scaled by 2**20 (OpenCV's ITUR_BT_601_*).
_SHIFT = 20
_HALF = 1 << (_SHIFT - 1)
_CY = 1220542  # 255/219
_CVR = 1673527  # 1.596
_CVG = -852492  # -0.813
_CUG = -409993  # -0.391
_CUB = 2116026  # 2.018

# Where Y, U and V sit in a pair of pixels, as (Y channel, U position, V
# position): each pixel holds two bytes; the chroma byte of the first pixel
# of a pair and that of the second.
_PACKED_422 = {"UYVY": (1, 0, 1), "YUY2": (0, 0, 1), "YVYU": (0, 1, 0)}
_GREY_FORMATS = ("Y8", "Y16")
_JPEG_FORMATS = ("MJPG",)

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


def to_rgb(image: npt.NDArray[Any], pixel_format: str) -> U8Array:
    """`image` (shaped as `Frame.image`) as a new (height, width, 3) uint8 RGB array."""
    if pixel_format in _PACKED_422:
        return _packed_422_to_rgb(_checked_422(image, pixel_format), pixel_format)
    if pixel_format in _GREY_FORMATS:
        grey = to_grey(image, pixel_format)
        return np.repeat(grey[:, :, np.newaxis], 3, axis=2)
    if pixel_format in _JPEG_FORMATS:
        return _decode_jpeg(image, "RGB")
    raise ConversionError(f"cannot convert {pixel_format!r} frames; known: {', '.join(known_formats())}")


def to_grey(image: npt.NDArray[Any], pixel_format: str) -> U8Array:
    """`image` as a (height, width) uint8 grey array (luma)."""
    if pixel_format in _PACKED_422:
        y_channel = _PACKED_422[pixel_format][0]
        return np.ascontiguousarray(_checked_422(image, pixel_format)[:, :, y_channel])
    if pixel_format == "Y8":
        return np.array(_checked_2d(image, np.uint8, pixel_format))
    if pixel_format == "Y16":
        return (_checked_2d(image, np.uint16, pixel_format) >> 8).astype(np.uint8)
    if pixel_format in _JPEG_FORMATS:
        return _decode_jpeg(image, "GRAY")[:, :, 0]
    raise ConversionError(f"cannot convert {pixel_format!r} frames; known: {', '.join(known_formats())}")


def known_formats() -> tuple[str, ...]:
    return (*_PACKED_422, *_GREY_FORMATS, *_JPEG_FORMATS)


def _checked_422(image: npt.NDArray[Any], pixel_format: str) -> U8Array:
    if image.dtype != np.uint8 or image.ndim != 3 or image.shape[2] != 2:
        raise ConversionError(f"a {pixel_format} frame is (height, width, 2) uint8, not {image.shape} {image.dtype}")
    if image.shape[1] % 2:
        raise ConversionError(f"a {pixel_format} frame has an even width, not {image.shape[1]}")
    return image


def _checked_2d(image: npt.NDArray[Any], dtype: type[np.generic], pixel_format: str) -> npt.NDArray[Any]:
    if image.dtype != dtype or image.ndim != 2:
        raise ConversionError(
            f"a {pixel_format} frame is (height, width) {np.dtype(dtype)}, not {image.shape} {image.dtype}"
        )
    return image


def _packed_422_to_rgb(image: U8Array, pixel_format: str) -> U8Array:
    y_channel, u_position, v_position = _PACKED_422[pixel_format]
    height, width = image.shape[:2]
    chroma = image[:, :, 1 - y_channel].reshape(height, width // 2, 2).astype(np.int32) - 128
    u = chroma[:, :, u_position]
    v = chroma[:, :, v_position]
    # Per pair of pixels: the chroma terms, shared by both pixels.
    red_uv = (_HALF + _CVR * v)[:, :, np.newaxis]
    green_uv = (_HALF + _CVG * v + _CUG * u)[:, :, np.newaxis]
    blue_uv = (_HALF + _CUB * u)[:, :, np.newaxis]
    luma = image[:, :, y_channel].astype(np.int32).reshape(height, width // 2, 2)
    np.subtract(luma, 16, out=luma)
    np.maximum(luma, 0, out=luma)
    luma *= _CY
    rgb = np.empty((height, width // 2, 2, 3), dtype=np.uint8)
    for channel, uv in enumerate((red_uv, green_uv, blue_uv)):
        value = luma + uv
        value >>= _SHIFT
        np.clip(value, 0, 255, out=value)
        rgb[:, :, :, channel] = value
    return rgb.reshape(height, width, 3)


def _decode_jpeg(image: npt.NDArray[Any], colorspace: str) -> U8Array:
    try:
        import simplejpeg  # type: ignore[import-untyped]
    except ImportError as error:  # a dependency of the package; missing only when removed by hand
        raise ConversionError("MJPG frames need simplejpeg: pip install simplejpeg") from error
    data = np.ascontiguousarray(image).reshape(-1)
    try:
        decoded: U8Array = simplejpeg.decode_jpeg(data.tobytes(), colorspace=colorspace)
    except ValueError as error:
        raise ConversionError(f"the MJPG frame is not a decodable JPEG: {error}") from error
    return decoded
