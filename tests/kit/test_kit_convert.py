"""Conversions to RGB, BGR, grey and JPEG, checked against OpenCV's, their
errors, and the PNG writer."""

from __future__ import annotations

import re
import sys
import threading
import time
import tracemalloc

import cv2
import numpy as np
import pytest

import lumora
from lumora_kit import ConversionError, frame_array, to_bgr, to_grey, to_jpeg, to_rgb
from lumora_kit import convert
from lumora_kit.formats import is_compressed
from lumora_kit.png import encode_png

RNG = np.random.default_rng(20261216)
# The converters agree with OpenCV's cvtColor this closely on the same bytes
# (they round BT.601's fixed point differently).
TOLERANCE = 2

# OpenCV's codes for each YUV layout (BT.601, limited range): to RGB, to BGR,
# to grey. The 4:2:0 layouts are one plane of 3/2 the height there.
YUV_LAYOUTS = {
    "UYVY": (cv2.COLOR_YUV2RGB_UYVY, cv2.COLOR_YUV2BGR_UYVY, cv2.COLOR_YUV2GRAY_UYVY),
    "YUY2": (cv2.COLOR_YUV2RGB_YUY2, cv2.COLOR_YUV2BGR_YUY2, cv2.COLOR_YUV2GRAY_YUY2),
    "YVYU": (cv2.COLOR_YUV2RGB_YVYU, cv2.COLOR_YUV2BGR_YVYU, cv2.COLOR_YUV2GRAY_YUY2),
    "NV12": (cv2.COLOR_YUV2RGB_NV12, cv2.COLOR_YUV2BGR_NV12, cv2.COLOR_YUV2GRAY_NV12),
    "I420": (cv2.COLOR_YUV2RGB_I420, cv2.COLOR_YUV2BGR_I420, cv2.COLOR_YUV2GRAY_I420),
    "YV12": (cv2.COLOR_YUV2RGB_YV12, cv2.COLOR_YUV2BGR_YV12, cv2.COLOR_YUV2GRAY_YV12),
}
PACKED = ("UYVY", "YUY2", "YVYU")
CONVERSIONS = {"rgb": (to_rgb, 0), "bgr": (to_bgr, 1), "grey": (to_grey, 2)}


def yuv_frame(pixel_format: str, height: int, width: int) -> np.ndarray:
    """Random bytes (every value, so clipping and the luma below black are
    exercised) shaped as OpenCV takes the layout."""
    shape = (height, width, 2) if pixel_format in PACKED else (height * 3 // 2, width)
    image = RNG.integers(0, 256, shape, dtype=np.uint8)
    image.reshape(-1)[:8] = [0, 255, 0, 255, 16, 235, 240, 16]
    return image


def converted(pixel_format: str, target: str, image: np.ndarray, height: int, width: int, **options):
    convert, _ = CONVERSIONS[target]
    return convert(image.reshape(-1), pixel_format, width=width, height=height, **options)


@pytest.mark.parametrize("target", CONVERSIONS)
@pytest.mark.parametrize("pixel_format", YUV_LAYOUTS)
@pytest.mark.parametrize("height, width", [(48, 64), (6, 10), (480, 640), (1080, 1920)])
def test_yuv_layouts_agree_with_opencv(pixel_format, target, height, width):
    image = yuv_frame(pixel_format, height, width)
    reference = cv2.cvtColor(image, YUV_LAYOUTS[pixel_format][CONVERSIONS[target][1]])
    result = converted(pixel_format, target, image, height, width)
    assert result.shape == reference.shape and result.dtype == np.uint8
    assert np.abs(result.astype(int) - reference).max() <= TOLERANCE


def test_packed_frames_shaped_as_frame_images_need_no_size():
    image = yuv_frame("YUY2", 48, 64)
    np.testing.assert_array_equal(to_rgb(image, "YUY2"), converted("YUY2", "rgb", image, 48, 64))


def test_y8_and_y16_are_grey():
    y8 = RNG.integers(0, 256, (30, 40), dtype=np.uint8)
    np.testing.assert_array_equal(to_grey(y8, "Y8"), y8)
    np.testing.assert_array_equal(to_rgb(y8, "Y8"), cv2.cvtColor(y8, cv2.COLOR_GRAY2RGB))
    np.testing.assert_array_equal(to_bgr(y8, "Y8"), cv2.cvtColor(y8, cv2.COLOR_GRAY2BGR))
    y16 = RNG.integers(0, 65536, (30, 40), dtype=np.uint16)
    high_byte = (y16 // 256).astype(np.uint8)
    np.testing.assert_array_equal(to_grey(y16, "Y16"), high_byte)
    np.testing.assert_array_equal(to_rgb(y16, "Y16"), cv2.cvtColor(high_byte, cv2.COLOR_GRAY2RGB))


@pytest.mark.parametrize("pixel_format, to_other, to_gray", [("RGB", cv2.COLOR_RGB2BGR, cv2.COLOR_RGB2GRAY),
                                                             ("BGR", cv2.COLOR_BGR2RGB, cv2.COLOR_BGR2GRAY)])
def test_packed_rgb_and_bgr_agree_with_opencv(pixel_format, to_other, to_gray):
    image = RNG.integers(0, 256, (48, 64, 3), dtype=np.uint8)
    same, other = (to_rgb, to_bgr) if pixel_format == "RGB" else (to_bgr, to_rgb)
    np.testing.assert_array_equal(same(image, pixel_format), image)
    np.testing.assert_array_equal(other(image, pixel_format), cv2.cvtColor(image, to_other))
    # Luma as OpenCV weighs R, G and B; libyuv rounds its fixed point a step apart.
    assert np.abs(to_grey(image, pixel_format).astype(int) - cv2.cvtColor(image, to_gray)).max() <= 1


def test_iyuv_is_i420_under_another_name():
    image = yuv_frame("I420", 48, 64)
    for target in CONVERSIONS:
        np.testing.assert_array_equal(converted("IYUV", target, image, 48, 64), converted("I420", target, image, 48, 64))


def jpeg_picture(height: int = 96, width: int = 128, quality: int = 90) -> np.ndarray:
    yy, xx = np.mgrid[0:height, 0:width]
    picture = np.stack([xx * 2, yy * 2, (xx + yy) % 256], axis=2).astype(np.uint8)
    ok, jpeg = cv2.imencode(".jpg", picture, [cv2.IMWRITE_JPEG_QUALITY, quality])
    assert ok
    return jpeg.reshape(-1)


# OpenCV decodes with libjpeg-turbo too, scaled in the same way.
MJPG_READS = {
    (1, "bgr"): cv2.IMREAD_COLOR,
    (2, "bgr"): cv2.IMREAD_REDUCED_COLOR_2,
    (4, "bgr"): cv2.IMREAD_REDUCED_COLOR_4,
    (8, "bgr"): cv2.IMREAD_REDUCED_COLOR_8,
    (1, "grey"): cv2.IMREAD_GRAYSCALE,
    (2, "grey"): cv2.IMREAD_REDUCED_GRAYSCALE_2,
    (4, "grey"): cv2.IMREAD_REDUCED_GRAYSCALE_4,
    (8, "grey"): cv2.IMREAD_REDUCED_GRAYSCALE_8,
}


@pytest.mark.parametrize("scale, target", MJPG_READS)
def test_mjpg_decodes_like_opencv_at_every_scale(scale, target):
    jpeg = jpeg_picture()
    reference = cv2.imdecode(jpeg, MJPG_READS[scale, target])
    result = (to_bgr if target == "bgr" else to_grey)(jpeg, "MJPG", scale=scale)
    assert result.shape == reference.shape == (96 // scale, 128 // scale, *reference.shape[2:])
    assert np.abs(result.astype(int) - reference).max() <= TOLERANCE
    if target == "bgr":
        np.testing.assert_array_equal(to_rgb(jpeg, "MJPG", scale=scale), result[:, :, ::-1])


@pytest.mark.parametrize("scale", [2, 4, 8])
@pytest.mark.parametrize("pixel_format", ["YUY2", "NV12", "Y8"])
def test_other_formats_shrink_by_the_scale(pixel_format, scale):
    height, width = 96, 128
    image = yuv_frame(pixel_format, height, width) if pixel_format != "Y8" else RNG.integers(0, 256, (96, 128), np.uint8)
    full = to_rgb(image.reshape(-1), pixel_format, width=width, height=height)
    small = to_rgb(image.reshape(-1), pixel_format, width=width, height=height, scale=scale)
    # A box filter: each pixel the mean of the scale x scale block it covers.
    blocks = full.reshape(height // scale, scale, width // scale, scale, 3).mean(axis=(1, 3))
    assert small.shape == blocks.shape and np.abs(small - blocks).max() <= TOLERANCE


def test_out_is_filled_and_returned():
    image = yuv_frame("NV12", 48, 64)
    out = np.zeros((48, 64, 3), np.uint8)
    assert converted("NV12", "rgb", image, 48, 64, out=out) is out
    np.testing.assert_array_equal(out, converted("NV12", "rgb", image, 48, 64))
    # Rows of a larger array: a slice whose rows lie apart.
    wide = np.zeros((48, 80, 3), np.uint8)
    converted("NV12", "bgr", image, 48, 64, out=wide[:, 8:72])
    np.testing.assert_array_equal(wide[:, 8:72], out[:, :, ::-1])
    assert not wide[:, :8].any() and not wide[:, 72:].any()
    grey = np.zeros((24, 32), np.uint8)
    assert to_grey(jpeg_picture(48, 64), "MJPG", scale=2, out=grey) is grey and grey.any()


@pytest.mark.parametrize(
    "out, message",
    [
        (np.zeros((48, 64), np.uint8), r"out must be a writable uint8 array of shape \(48, 64, 3\), not \(48, 64\) uint8"),
        (np.zeros((48, 64, 3), np.float32), r"of shape \(48, 64, 3\), not \(48, 64, 3\) float32"),
        (np.zeros((64, 48, 3), np.uint8), r"not \(64, 48, 3\) uint8"),
        (np.zeros((48, 64, 3), np.uint8)[:, ::-1], "whose rows each lie in one piece"),
        (np.zeros((48, 64, 3), np.uint8).T.copy().T, "whose rows each lie in one piece"),
        (bytearray(48 * 64 * 3), "out must be a numpy array, not bytearray"),
    ],
)
def test_a_wrong_out_is_a_value_error(out, message):
    image = yuv_frame("YUY2", 48, 64)
    with pytest.raises(ValueError, match=message):
        to_rgb(image, "YUY2", out=out)


def test_a_read_only_out_is_a_value_error():
    out = np.zeros((48, 64, 3), np.uint8)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        to_rgb(yuv_frame("YUY2", 48, 64), "YUY2", out=out)


@pytest.mark.parametrize("scale", [0, 3, 16, -1])
def test_a_wrong_scale_is_a_value_error(scale):
    with pytest.raises(ValueError, match=f"scale must be 1, 2, 4 or 8, not {scale}"):
        to_rgb(yuv_frame("YUY2", 48, 64), "YUY2", scale=scale)


@pytest.mark.parametrize(
    "data, pixel_format, size, message",
    [
        (np.zeros(64, np.uint8), "H264", (8, 4), "cannot convert 'H264' frames; known: MJPG, UYVY, YVYU, YUY2, Y8, Y16, NV12, I420, IYUV, YV12, RGB, BGR"),
        (np.zeros(64, np.uint8), "", (8, 4), "cannot convert '' frames"),
        (np.zeros(63, np.uint8), "YUY2", (8, 4), "the YUY2 frame is 63 bytes, a 8x4 YUY2 frame needs 64"),
        (np.zeros(47, np.uint8), "NV12", (8, 4), "the NV12 frame is 47 bytes, a 8x4 NV12 frame needs 48"),
        (np.zeros(40, np.uint8), "YUY2", (5, 4), "a YUY2 frame has an even width, not 5"),
        (np.zeros(64, np.uint8), "Y8", (0, 4), "a Y8 frame of 0x4 is not a picture size"),
        (np.zeros(64, np.uint8), "MJPG", (8, 4), "the MJPG frame is not a JPEG: it does not begin with the start-of-image marker FF D8"),
        (jpeg_picture()[:400], "MJPG", (128, 96), "the MJPG frame is a truncated JPEG"),
        (jpeg_picture()[:-600], "MJPG", (128, 96), "the MJPG frame is a truncated JPEG"),
        (jpeg_picture(), "MJPG", (64, 48), "the MJPG frame holds a 128x96 JPEG, its format says 64x48"),
        (np.concatenate([jpeg_picture()[:2], RNG.integers(0, 256, 500, dtype=np.uint8)]), "MJPG", (128, 96), "the MJPG frame is a corrupt JPEG"),
    ],
)
def test_frames_that_cannot_be_converted_name_the_reason(data, pixel_format, size, message):
    width, height = size
    for convert in (to_rgb, to_bgr, to_grey):
        with pytest.raises(ConversionError, match=message):
            convert(data, pixel_format, width=width, height=height)
    with pytest.raises(ConversionError, match=message):
        to_jpeg(data, pixel_format, width=width, height=height, scale=2)


def claiming(jpeg: np.ndarray, width: int, height: int) -> np.ndarray:
    """The JPEG with its frame header (SOF0) rewritten to claim width x height."""
    data = bytearray(jpeg.tobytes())
    at = data.index(b"\xff\xc0")
    data[at + 5 : at + 9] = height.to_bytes(2, "big") + width.to_bytes(2, "big")
    return np.frombuffer(bytes(data), np.uint8)


SMALL_JPEG = jpeg_picture(16, 16, 50)
# Frames whose claimed size their bytes cannot hold: each is refused before a
# picture of that size is made, not after numpy failed to make it (or made
# and filled it).
IMPOSSIBLE_SIZES = {
    "YUY2 100000x100000": (np.zeros(100, np.uint8), "YUY2", (100000, 100000), "a YUY2 frame of 100000x100000 is not a picture size"),
    "YUY2 16384x16384": (np.zeros(100, np.uint8), "YUY2", (16384, 16384), "the YUY2 frame is 100 bytes, a 16384x16384 YUY2 frame needs 536870912"),
    "NV12 16384x16384": (np.zeros(100, np.uint8), "NV12", (16384, 16384), "the NV12 frame is 100 bytes, a 16384x16384 NV12 frame needs 402653184"),
    "RGB 16384x16384": (np.zeros(100, np.uint8), "RGB", (16384, 16384), "the RGB frame is 100 bytes"),
    "Y16 -1x16384": (np.zeros(100, np.uint8), "Y16", (-1, 16384), "a Y16 frame of -1x16384 is not a picture size"),
    "YUY2 2**40 wide": (np.zeros(100, np.uint8), "YUY2", (2**40, 2), "a YUY2 frame of 1099511627776x2 is not a picture size"),
    "MJPG claiming 60000x40000": (claiming(SMALL_JPEG, 60000, 40000), "MJPG", None, "a MJPG frame of 60000x40000 is not a picture size"),
    "MJPG claiming 60000x40000, its format too": (claiming(SMALL_JPEG, 60000, 40000), "MJPG", (60000, 40000), "a MJPG frame of 60000x40000 is not a picture size"),
    "MJPG claiming 16384x16384": (claiming(SMALL_JPEG, 16384, 16384), "MJPG", None, f"the MJPG frame is a truncated JPEG: its {SMALL_JPEG.size} bytes cannot hold the 16384x16384 picture its header claims"),
    "MJPG claiming 4096x2160, its format too": (claiming(SMALL_JPEG, 4096, 2160), "MJPG", (4096, 2160), "cannot hold the 4096x2160 picture"),
}
# Far below any picture these conversions would allocate.
ALLOCATION_LIMIT = 16 << 20


@pytest.mark.parametrize("data, pixel_format, size, message", IMPOSSIBLE_SIZES.values(), ids=IMPOSSIBLE_SIZES.keys())
def test_a_size_the_bytes_cannot_hold_is_refused_before_allocating(data, pixel_format, size, message):
    width, height = size if size is not None else (None, None)
    tracemalloc.start()
    try:
        for convert in (to_rgb, to_bgr, to_grey):
            with pytest.raises(ConversionError, match=re.escape(message)):
                convert(data, pixel_format, width=width, height=height)
        with pytest.raises(ConversionError, match=re.escape(message)):
            to_jpeg(data, pixel_format, width=width, height=height, scale=2)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < ALLOCATION_LIMIT


# The most a JPEG can be compressed (a flat picture, Huffman tables made for
# it, progressive or not): well within what is taken to be plausible.
@pytest.mark.parametrize("shape", [(2048, 2048), (2048, 2048, 3)])
@pytest.mark.parametrize("options", [[], [cv2.IMWRITE_JPEG_OPTIMIZE, 1], [cv2.IMWRITE_JPEG_PROGRESSIVE, 1]], ids=["baseline", "optimised", "progressive"])
def test_the_most_compressed_jpegs_still_convert(shape, options):
    ok, jpeg = cv2.imencode(".jpg", np.zeros(shape, np.uint8), [cv2.IMWRITE_JPEG_QUALITY, 1, *options])
    assert ok
    grey = to_grey(jpeg, "MJPG")
    assert grey.shape == shape[:2] and grey.max() <= 1


def test_a_flat_frame_other_than_mjpg_needs_its_size():
    with pytest.raises(ConversionError, match="a NV12 frame given as 1-D bytes needs its width and height"):
        to_rgb(np.zeros(48, np.uint8), "NV12")


@pytest.mark.parametrize("pixel_format", ["YUY2", "NV12", "I420", "Y8", "Y16", "MJPG"])
def test_jpeg_encoding_reads_back_as_the_picture(pixel_format):
    height, width = 96, 128
    if pixel_format == "MJPG":
        image = jpeg_picture(height, width)
    elif pixel_format in ("Y8", "Y16"):
        image = np.tile(np.arange(width, dtype=np.uint16 if pixel_format == "Y16" else np.uint8) * 2, (height, 1))
        if pixel_format == "Y16":
            image = image << 8
    else:
        # A smooth picture, as cameras see: the JPEG keeps it closely.
        bgr = np.stack(np.mgrid[0:height, 0:width], axis=2).sum(axis=2).astype(np.uint8)
        bgr = cv2.cvtColor(np.dstack([bgr, bgr // 2, 255 - bgr]), cv2.COLOR_RGB2BGR)
        yuv = cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV_I420)
        image = {"I420": yuv, "NV12": _i420_to_nv12(yuv, height, width), "YUY2": _i420_to_yuy2(yuv, height, width)}[pixel_format]
    expected = to_bgr(image.reshape(-1) if image.ndim != 2 or pixel_format in ("NV12", "I420") else image, pixel_format, width=width, height=height)
    for scale in (1, 2):
        jpeg = to_jpeg(image.reshape(-1) if pixel_format not in ("Y8", "Y16") else image, pixel_format, width=width, height=height, quality=95, scale=scale)
        decoded = cv2.imdecode(np.frombuffer(jpeg, np.uint8), cv2.IMREAD_COLOR)
        reference = cv2.resize(expected, (width // scale, height // scale), interpolation=cv2.INTER_AREA)
        assert decoded.shape == reference.shape
        assert np.abs(decoded.astype(int) - reference).mean() < 3
    if pixel_format == "MJPG":
        assert to_jpeg(image, "MJPG") == image.tobytes()


def _i420_to_nv12(yuv: np.ndarray, height: int, width: int) -> np.ndarray:
    flat = yuv.reshape(-1)
    luma, chroma = flat[: width * height], flat[width * height :]
    u, v = chroma[: chroma.size // 2], chroma[chroma.size // 2 :]
    return np.concatenate([luma, np.stack([u, v], axis=1).reshape(-1)])


def _i420_to_yuy2(yuv: np.ndarray, height: int, width: int) -> np.ndarray:
    flat = yuv.reshape(-1)
    luma = flat[: width * height].reshape(height, width)
    u = flat[width * height : width * height * 5 // 4].reshape(height // 2, width // 2).repeat(2, axis=0)
    v = flat[width * height * 5 // 4 :].reshape(height // 2, width // 2).repeat(2, axis=0)
    packed = np.empty((height, width, 2), np.uint8)
    packed[:, :, 0] = luma
    packed[:, 0::2, 1] = u
    packed[:, 1::2, 1] = v
    return packed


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


def test_other_threads_run_while_a_frame_converts():
    # With a switch interval far longer than the test, only a call that lets go
    # of the interpreter lock lets the other thread in while it runs; the
    # counter hands the lock back after every stamp, so no duration is judged.
    height, width = 3000, 4000
    ramps = np.ascontiguousarray(np.broadcast_to((np.arange(width) // 31).astype(np.uint8), (height, width)))
    ok, jpeg = cv2.imencode(".jpg", ramps, [cv2.IMWRITE_JPEG_QUALITY, 95])
    assert ok
    stamps: list[float] = []
    stop = threading.Event()

    def count() -> None:
        while not stop.is_set():
            stamps.append(time.monotonic())
            time.sleep(0)

    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        while not stamps:
            time.sleep(0.001)
        start = time.monotonic()
        to_rgb(jpeg, "MJPG")
        end = time.monotonic()
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(switch_interval)
    assert any(start < stamp < end for stamp in stamps)


def test_format_facts_come_from_the_modules_table():
    rows = lumora.Cam.pixelFormats()
    assert {row.fourcc for row in rows if is_compressed(row.fourcc)} == {"MJPG", "H264", "HEVC"}
    assert not is_compressed("ZZZZ")  # unknown to the table
    # The one compressed format the conversions decode is the JPEG one.
    assert convert.jpeg_formats() == {"MJPG"}
