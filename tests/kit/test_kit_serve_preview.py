"""The panel's preview encoder: every format it shows comes out as a JPEG of
the right size and colour (U and V in their places), large frames thinned."""

from __future__ import annotations

import numpy as np
import pytest
import simplejpeg

from lumora_kit.frame import Frame
from lumora_kit.serve.preview import encode_preview, luminance_histogram, preview_factor

# Pure red in BT.601 limited range, and what it decodes to (JPEG's own
# full-range matrix differs a little: compare loosely).
Y, U, V = 81, 90, 240
RED = (255, 0, 0)


def packed(order: str, width: int, height: int) -> np.ndarray:
    pair = {"YUY2": (Y, U, Y, V), "UYVY": (U, Y, V, Y), "YVYU": (Y, V, Y, U)}[order]
    return np.tile(np.array(pair, np.uint8), height * width // 2).reshape(height, width, 2)


def planar(order: str, width: int, height: int) -> np.ndarray:
    luma = np.full(width * height, Y, np.uint8)
    quarter = (width // 2) * (height // 2)
    u, v = np.full(quarter, U, np.uint8), np.full(quarter, V, np.uint8)
    chroma = {"I420": (u, v), "YV12": (v, u)}.get(order)
    rest = np.concatenate(chroma) if chroma else np.stack([u, v], axis=1).reshape(-1)  # NV12: U,V interleaved
    return np.concatenate([luma, rest])


@pytest.mark.parametrize("pixel_format", ["YUY2", "UYVY", "YVYU", "I420", "YV12", "NV12"])
def test_colour_formats_keep_their_colour(pixel_format):
    builder = packed if pixel_format in ("YUY2", "UYVY", "YVYU") else planar
    image = builder(pixel_format, 64, 48)
    jpeg, width, height = encode_preview(Frame(image, 64, 48, pixel_format, image.size, 0, 0.0))
    assert (width, height) == (64, 48)
    rgb = simplejpeg.decode_jpeg(jpeg, colorspace="RGB")
    assert rgb.shape == (48, 64, 3)
    assert np.abs(rgb.reshape(-1, 3).mean(axis=0) - RED).max() < 40


@pytest.mark.parametrize(
    "image, pixel_format",
    [(np.full((48, 64), 200, np.uint8), "Y8"), (np.full((48, 64), 200 << 8, np.uint16), "Y16")],
)  # fmt: skip
def test_grey_formats_keep_their_level(image, pixel_format):
    jpeg, _, _ = encode_preview(Frame(image, 64, 48, pixel_format, image.nbytes, 0, 0.0))
    grey = simplejpeg.decode_jpeg(jpeg, colorspace="GRAY")
    assert abs(float(grey.mean()) - 200) < 2


@pytest.mark.parametrize(
    "size, factor, shown",
    [((640, 480), 1, (640, 480)), ((1280, 720), 1, (1280, 720)), ((1920, 1080), 2, (960, 540)),
     ((3840, 2160), 4, (960, 540)), ((1000, 1000), 2, (500, 500)), ((2000, 1000), 2, (1000, 500))],
)  # fmt: skip
def test_large_frames_are_thinned_to_fit(size, factor, shown):
    width, height = size
    assert preview_factor(width, height) == factor
    image = packed("YUY2", width, height)
    jpeg, *shape = encode_preview(Frame(image, width, height, "YUY2", image.size, 0, 0.0))
    header = simplejpeg.decode_jpeg_header(jpeg)
    assert tuple(shape) == shown == (header[1], header[0])


def test_histogram_counts_luma():
    image = packed("UYVY", 64, 48)
    assert luminance_histogram(Frame(image, 64, 48, "UYVY", image.size, 0, 0.0))[Y] == 32 * 24
