"""Conversions to RGB and grey, checked against OpenCV's, and the PNG writer."""

from __future__ import annotations

import cv2
import numpy as np
import pytest

from lumora_kit import ConversionError, frame_array, to_grey, to_rgb
from lumora_kit.png import encode_png

RNG = np.random.default_rng(20261216)

# OpenCV's packed 4:2:2 conversions (BT.601, limited range).
PACKED = {
    "UYVY": (cv2.COLOR_YUV2RGB_UYVY, cv2.COLOR_YUV2GRAY_UYVY),
    "YUY2": (cv2.COLOR_YUV2RGB_YUY2, cv2.COLOR_YUV2GRAY_YUY2),
    "YVYU": (cv2.COLOR_YUV2RGB_YVYU, cv2.COLOR_YUV2GRAY_YUY2),
}


def packed_image(height: int, width: int) -> np.ndarray:
    """Random bytes, plus the extremes, so clipping is exercised."""
    image = RNG.integers(0, 256, (height, width, 2), dtype=np.uint8)
    image[0, :4] = [[0, 0], [255, 255], [0, 255], [255, 0]]
    return image


@pytest.mark.parametrize("pixel_format", PACKED)
@pytest.mark.parametrize("height, width", [(48, 64), (7, 10), (480, 640)])
def test_packed_yuv_agrees_with_opencv_to_the_bit(pixel_format, height, width):
    image = packed_image(height, width)
    to_rgb_code, to_grey_code = PACKED[pixel_format]
    np.testing.assert_array_equal(to_rgb(image, pixel_format), cv2.cvtColor(image, to_rgb_code))
    np.testing.assert_array_equal(to_grey(image, pixel_format), cv2.cvtColor(image, to_grey_code))


def test_y8_and_y16_are_grey():
    y8 = RNG.integers(0, 256, (30, 40), dtype=np.uint8)
    np.testing.assert_array_equal(to_grey(y8, "Y8"), y8)
    np.testing.assert_array_equal(to_rgb(y8, "Y8"), cv2.cvtColor(y8, cv2.COLOR_GRAY2RGB))
    y16 = RNG.integers(0, 65536, (30, 40), dtype=np.uint16)
    high_byte = (y16 // 256).astype(np.uint8)
    np.testing.assert_array_equal(to_grey(y16, "Y16"), high_byte)
    np.testing.assert_array_equal(to_rgb(y16, "Y16"), cv2.cvtColor(high_byte, cv2.COLOR_GRAY2RGB))


def test_mjpg_decodes_like_opencv():
    yy, xx = np.mgrid[0:96, 0:128]
    picture = np.stack([xx * 2, yy * 2, (xx + yy) % 256], axis=2).astype(np.uint8)
    ok, jpeg = cv2.imencode(".jpg", cv2.cvtColor(picture, cv2.COLOR_RGB2BGR), [cv2.IMWRITE_JPEG_QUALITY, 90])
    assert ok
    reference = cv2.cvtColor(cv2.imdecode(jpeg, cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    rgb = to_rgb(jpeg.reshape(-1), "MJPG")
    assert rgb.shape == (96, 128, 3)
    # Decoders may round the colour conversion and upsampling differently.
    assert np.abs(rgb.astype(int) - reference).max() <= 3
    grey = to_grey(jpeg.reshape(-1), "MJPG")
    reference_grey = cv2.imdecode(jpeg, cv2.IMREAD_GRAYSCALE)
    assert grey.shape == (96, 128) and np.abs(grey.astype(int) - reference_grey).max() <= 3


@pytest.mark.parametrize(
    "image, pixel_format, message",
    [
        (np.zeros((4, 4, 2), np.uint8), "NV12", "cannot convert 'NV12' frames; known: UYVY, YUY2, YVYU, Y8, Y16, MJPG"),
        (np.zeros((4, 4), np.uint8), "UYVY", r"a UYVY frame is \(height, width, 2\) uint8, not \(4, 4\) uint8"),
        (np.zeros((4, 5, 2), np.uint8), "YUY2", "a YUY2 frame has an even width, not 5"),
        (np.zeros((4, 4), np.uint8), "Y16", r"a Y16 frame is \(height, width\) uint16"),
        (np.zeros(64, np.uint8), "MJPG", "the MJPG frame is not a decodable JPEG"),
    ],
)
def test_unconvertible_frames_raise(image, pixel_format, message):
    with pytest.raises(ConversionError, match=message):
        to_rgb(image, pixel_format)


@pytest.mark.parametrize(
    "pixel_format, shape, dtype",
    [("UYVY", (3, 4, 2), np.uint8), ("Y8", (3, 4), np.uint8), ("Y16", (3, 4), np.uint16), ("MJPG", (24,), np.uint8)],
)
def test_raw_bytes_shape_like_frames(pixel_format, shape, dtype):
    data = bytes(range(24))
    image = frame_array(data, 4, 3, pixel_format)
    assert (image.shape, image.dtype) == (shape, dtype)
    assert image.tobytes() == data[: image.nbytes]


@pytest.mark.parametrize(
    "pixel_format, width, height, shape",
    [("NV12", 4, 4, (6, 4)), ("I420", 4, 2, (3, 4)), ("YV12", 4, 3, (24,)), ("H264", 4, 4, (24,)), ("RGB3", 4, 2, (24,))],
)
def test_raw_4_2_0_and_unknown_bytes_shape_like_frames(pixel_format, width, height, shape):
    # 4:2:0 takes h*3/2 rows at an even size; an odd size, a coded or an unknown format stays bytes.
    data = bytes(range(24))
    image = frame_array(data, width, height, pixel_format)
    assert (image.shape, image.dtype) == (shape, np.uint8)
    assert image.tobytes() == data[: image.nbytes]


@pytest.mark.parametrize("shape", [(5, 7), (5, 7, 3)])
def test_png_reads_back_the_same_pixels(tmp_path, shape):
    image = RNG.integers(0, 256, shape, dtype=np.uint8)
    path = tmp_path / "frame.png"
    path.write_bytes(encode_png(image))
    read = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    np.testing.assert_array_equal(read if len(shape) == 2 else cv2.cvtColor(read, cv2.COLOR_BGR2RGB), image)
