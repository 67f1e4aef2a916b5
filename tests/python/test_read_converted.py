"""Cam.readFrame(convert=...): a frame handed over as RGB, BGR or grey,
converted straight from the camera's buffer instead of copied: the same
pixels the frame's own conversions give, into a new block or the caller's
memory; an unknown conversion refused before any wait; a frame that cannot
be converted dropped while the stream goes on."""

from __future__ import annotations

import cv2
import numpy
import pytest

import lumora
from virtual_frames import stamp_slot

FRAME_DEADLINE_MS = 10000
WIDTH, HEIGHT = 64, 48
# The stamp covers the first and last few pixels of a picture (a 4:2:0
# frame's trailer lies in its last chroma rows): compared apart from them.
INNER = slice(2, -2)
# What each conversion hands over: the frame's pixel format and shape.
CONVERTED = {"RGB": ("RGB", (HEIGHT, WIDTH, 3)), "BGR": ("BGR", (HEIGHT, WIDTH, 3)), "GREY": ("Y8", (HEIGHT, WIDTH))}


@pytest.fixture
def open_camera(describe, camera, fmt):
    cam = lumora.Cam()

    def open_with(pixel_format: str, num: int = 30, pacing: str = "unpaced") -> lumora.Cam:
        describe(camera("Converted", [fmt(pixel_format, WIDTH, HEIGHT, num)], pacing=pacing))
        assert cam.OpenDevice(0) == (1,)
        return cam

    return open_with


def read(cam: lumora.Cam, **options) -> lumora.Cam.Frame:
    frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, **options)
    assert frame is not None
    return frame


@pytest.mark.parametrize("pixel_format", ["UYVY", "YUY2", "YVYU", "NV12", "I420", "YV12", "Y8", "Y16", "MJPG", "RGB", "BGR"])
def test_a_converted_frame_is_the_frames_own_conversion(open_camera, pixel_format):
    cam = open_camera(pixel_format)
    # The four pictures the camera cycles through, converted from raw frames.
    references: dict[int, dict[str, numpy.ndarray]] = {}
    for _ in range(200):
        raw = read(cam)
        references[stamp_slot(bytes(memoryview(raw).cast("B")))] = {
            "RGB": raw.toRGB(), "BGR": raw.toBGR(), "GREY": raw.toGrey()}  # fmt: skip
        if len(references) == 4:
            break
    for convert, spelled in (("RGB", "rgb"), ("BGR", "BGR"), ("GREY", "Grey")):
        frame = read(cam, convert=spelled)
        image = numpy.asarray(frame)
        assert (frame.pixelFormat, image.shape) == CONVERTED[convert]
        assert (frame.width, frame.height, frame.size) == (WIDTH, HEIGHT, image.nbytes)
        assert image.dtype == numpy.uint8 and not image.flags.writeable
        assert any(numpy.array_equal(image[INNER], r[convert][INNER]) for r in references.values())


@pytest.mark.parametrize("convert", ["HSV", "", "Y8", "RGBA", 3, b"RGB"])
def test_an_unknown_conversion_is_refused_before_any_wait(convert):
    # No camera is open: the conversion is looked at before anything else.
    with pytest.raises(ValueError, match=r'readFrame: convert must be "RGB", "BGR" or "GREY" \(any case\)'):
        lumora.Cam().readFrame(timeoutMs=FRAME_DEADLINE_MS, convert=convert)


@pytest.mark.parametrize(
    "convert, make",
    [
        ("BGR", lambda: numpy.zeros((HEIGHT, WIDTH, 3), numpy.uint8)),
        ("GREY", lambda: bytearray(WIDTH * HEIGHT)),
        ("RGB", lambda: numpy.zeros(WIDTH * HEIGHT * 3 + 10, numpy.uint8)),
    ],
)
def test_a_conversion_into_out_lands_there(open_camera, convert, make):
    cam = open_camera("YUY2")
    out = make()
    frame = read(cam, out=out, convert=convert)
    shown = numpy.asarray(frame)
    assert (frame.pixelFormat, shown.shape) == CONVERTED[convert]
    assert numpy.shares_memory(shown, numpy.frombuffer(out, numpy.uint8))
    numpy.testing.assert_array_equal(numpy.frombuffer(out, numpy.uint8)[: frame.size], shown.reshape(-1))
    assert shown.any()


@pytest.mark.parametrize(
    "convert, out, message",
    [
        ("RGB", numpy.zeros((HEIGHT, WIDTH, 2), numpy.uint8), r"\(48, 64, 2\) uint8, the converted frame \(48, 64, 3\)"),
        ("GREY", numpy.zeros((HEIGHT, WIDTH), numpy.uint16), r"\(48, 64\) uint16, the converted frame \(48, 64\) uint8"),
        ("BGR", bytearray(WIDTH * HEIGHT * 2), r"\(6144,\) uint8, the converted frame \(48, 64, 3\) uint8 \(9216 bytes\)"),
    ],
)
def test_an_out_the_converted_frame_does_not_fit_is_refused_and_loses_no_frame(open_camera, convert, out, message):
    # Slow, so that the frame refused is still the newest when asked again.
    cam = open_camera("YUY2", num=1, pacing="frameRate")
    first = read(cam)
    with pytest.raises(ValueError, match=message):
        cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, out=out, convert=convert)
    kept = cam.readFrame(timeoutMs=0, convert=convert)
    assert kept is not None and kept.sequence > first.sequence


def test_a_frame_that_cannot_be_converted_is_dropped_and_the_stream_goes_on(open_camera):
    cam = open_camera("H264", num=20, pacing="frameRate")
    first = read(cam)
    with pytest.raises(lumora.Cam.ConversionError, match="readFrame: the frame cannot be converted: cannot convert 'H264'"):
        read(cam, convert="RGB")
    # The frame that failed was handed over and is gone: the next is newer.
    after = read(cam)
    assert after.sequence >= first.sequence + 2


def test_a_converted_frame_converts_again(open_camera):
    cam = open_camera("UYVY")
    rgb = read(cam, convert="RGB")
    image = numpy.asarray(rgb)
    numpy.testing.assert_array_equal(rgb.toRGB(), image)
    numpy.testing.assert_array_equal(rgb.toBGR(), image[..., ::-1])
    assert numpy.abs(rgb.toGrey().astype(int) - cv2.cvtColor(image, cv2.COLOR_RGB2GRAY)).max() <= 1
    assert rgb.toRGB(scale=2).shape == (HEIGHT // 2, WIDTH // 2, 3)
    decoded = cv2.imdecode(numpy.frombuffer(rgb.toJPEG(quality=95), numpy.uint8), cv2.IMREAD_COLOR)
    assert numpy.median(numpy.abs(decoded.astype(int) - image[..., ::-1])) <= 2
    grey = read(cam, convert="grey")
    numpy.testing.assert_array_equal(grey.toGrey(), numpy.asarray(grey))
    assert lumora.Cam.pixelFormat(rgb.pixelFormat).shape(WIDTH, HEIGHT) == (HEIGHT, WIDTH, 3)
