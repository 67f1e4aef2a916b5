"""Frames as preview JPEGs and luminance histograms.

MJPG frames pass through as they came. Every other format the preview knows
is cut into Y, U and V planes by numpy slicing (no colour conversion) and
handed to libjpeg-turbo through simplejpeg, which encodes planar YUV
directly; frames larger than the preview bound are thinned by a whole factor
first, so a 1920x1080 stream costs what a 960x540 one does.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt
import simplejpeg  # type: ignore[import-untyped]

from ..errors import ConversionError
from ..frame import Frame

# The largest preview the browser is sent of an uncompressed stream: big
# enough to judge focus on a laptop screen, small enough to encode at 30 fps
# on one core.
PREVIEW_BOUND = (1280, 720)
PREVIEW_QUALITY = 80
SNAPSHOT_QUALITY = 92
HISTOGRAM_BINS = 256
# A histogram needs only a sample of the pixels: every n-th in both directions.
_HISTOGRAM_STRIDE = 2
# MJPG histograms decode a scaled-down picture (libjpeg's DCT scaling).
_HISTOGRAM_DECODE_WIDTH = 320

_JPEG_FORMATS = ("MJPG",)
# Where Y, U and V sit in packed 4:2:2 frames shaped (height, width, 2): the
# channel of Y, and which of a pair of pixels' chroma bytes is U and which V.
_PACKED_422 = {"UYVY": (1, 0, 1), "YUY2": (0, 0, 1), "YVYU": (0, 1, 0)}

U8Array = npt.NDArray[np.uint8]
Planes = tuple[U8Array, U8Array | None, U8Array | None]


def preview_factor(width: int, height: int, bound: tuple[int, int] = PREVIEW_BOUND) -> int:
    """The smallest whole factor that fits width x height into `bound`."""
    return max(1, math.ceil(width / bound[0]), math.ceil(height / bound[1]))


def encode_preview(frame: Frame, bound: tuple[int, int] | None = PREVIEW_BOUND, quality: int = PREVIEW_QUALITY) -> tuple[bytes, int, int]:
    """The frame as JPEG bytes for the browser, with the JPEG's width and
    height. MJPG comes back unchanged (and at its own size)."""
    if frame.pixel_format in _JPEG_FORMATS:
        return frame.image.tobytes(), frame.width, frame.height
    factor = preview_factor(frame.width, frame.height, bound) if bound else 1
    y, u, v = _planes(frame, factor)
    data = simplejpeg.encode_jpeg_yuv_planes(y, u, v, quality=quality, fastdct=True)
    return data, y.shape[1], y.shape[0]


def can_preview(pixel_format: str) -> bool:
    return pixel_format in _JPEG_FORMATS or pixel_format in _PLANES


def luminance_histogram(frame: Frame) -> list[int]:
    """Counts of luma values 0..255 over a sample of the frame's pixels."""
    if frame.pixel_format in _JPEG_FORMATS:
        luma = _decode_grey(frame)
    else:
        luma = _planes(frame, _HISTOGRAM_STRIDE)[0]
    counts: list[int] = np.bincount(luma.reshape(-1), minlength=HISTOGRAM_BINS).tolist()
    return counts


def _planes(frame: Frame, factor: int) -> Planes:
    cut = _PLANES.get(frame.pixel_format)
    if cut is None:
        raise ConversionError(f"the preview cannot show {frame.pixel_format} frames")
    return cut(frame.image, frame.width, frame.height, factor)


def _packed_422(pixel_format: str) -> Callable[[npt.NDArray[Any], int, int, int], Planes]:
    y_channel, u_position, v_position = _PACKED_422[pixel_format]

    def cut(image: npt.NDArray[Any], width: int, height: int, factor: int) -> Planes:
        # Whole pairs of pixels after thinning, so the chroma planes are half as wide.
        pairs = width // (2 * factor)
        chroma = image[::factor, :, 1 - y_channel].reshape(-1, width // 2, 2)[:, ::factor]
        y = np.ascontiguousarray(image[::factor, : pairs * 2 * factor : factor, y_channel])
        u = np.ascontiguousarray(chroma[:, :pairs, u_position])
        v = np.ascontiguousarray(chroma[:, :pairs, v_position])
        return y, u, v

    return cut


def _grey(image: npt.NDArray[Any], width: int, height: int, factor: int) -> Planes:
    if image.dtype == np.uint16:
        image = image[::factor, ::factor] >> 8
        return image.astype(np.uint8), None, None
    return np.ascontiguousarray(image[::factor, ::factor]), None, None


def _planar_420(order: str) -> Callable[[npt.NDArray[Any], int, int, int], Planes]:
    """I420/IYUV (U then V), YV12 (V then U) and NV12 (U and V interleaved)."""

    def cut(image: npt.NDArray[Any], width: int, height: int, factor: int) -> Planes:
        flat = np.asarray(image).reshape(-1)
        cw, ch = (width + 1) // 2, (height + 1) // 2
        y = flat[: width * height].reshape(height, width)
        rest = flat[width * height : width * height + 2 * cw * ch]
        if order == "NV":
            uv = rest.reshape(ch, cw, 2)
            u, v = uv[:, :, 0], uv[:, :, 1]
        else:
            first, second = rest[: cw * ch].reshape(ch, cw), rest[cw * ch :].reshape(ch, cw)
            u, v = (first, second) if order == "UV" else (second, first)
        y = y[::factor, ::factor]
        # Chroma rows and columns that match the thinned luma's halves.
        cw2, ch2 = (y.shape[1] + 1) // 2, (y.shape[0] + 1) // 2
        u = u[::factor, ::factor][:ch2, :cw2]
        v = v[::factor, ::factor][:ch2, :cw2]
        return np.ascontiguousarray(y), np.ascontiguousarray(u), np.ascontiguousarray(v)

    return cut


_PLANES: dict[str, Callable[[npt.NDArray[Any], int, int, int], Planes]] = {
    **{code: _packed_422(code) for code in _PACKED_422},
    "Y8": _grey,
    "Y16": _grey,
    "I420": _planar_420("UV"),
    "IYUV": _planar_420("UV"),
    "YV12": _planar_420("VU"),
    "NV12": _planar_420("NV"),
}


def _decode_grey(frame: Frame) -> U8Array:
    data = frame.image.tobytes()
    try:
        decoded: U8Array = simplejpeg.decode_jpeg(
            data, colorspace="GRAY", fastdct=True, min_width=min(frame.width, _HISTOGRAM_DECODE_WIDTH)
        )
    except ValueError as error:
        raise ConversionError(f"the MJPG frame is not a decodable JPEG: {error}") from error
    return decoded[:, :, 0]
