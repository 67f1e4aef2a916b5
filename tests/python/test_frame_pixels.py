"""Cam.Frame's conversions: toRGB, toBGR and toGrey agree with OpenCV on the
frame's own bytes, fill a caller's array, raise Cam.ConversionError naming
the reason for a frame they cannot convert; toJPEG gives a JPEG of the
frame."""

from __future__ import annotations

import cv2
import numpy
import pytest

import lumora

FRAME_DEADLINE_MS = 10000
TOLERANCE = 2
WIDTH, HEIGHT = 64, 48

# OpenCV's reading of each layout's bytes: its shape there and its codes to
# RGB, BGR and grey.
PACKED_SHAPE = (HEIGHT, WIDTH, 2)
REFERENCES = {
    "UYVY": (PACKED_SHAPE, cv2.COLOR_YUV2RGB_UYVY, cv2.COLOR_YUV2BGR_UYVY, cv2.COLOR_YUV2GRAY_UYVY),
    "YUY2": (PACKED_SHAPE, cv2.COLOR_YUV2RGB_YUY2, cv2.COLOR_YUV2BGR_YUY2, cv2.COLOR_YUV2GRAY_YUY2),
    "YVYU": (PACKED_SHAPE, cv2.COLOR_YUV2RGB_YVYU, cv2.COLOR_YUV2BGR_YVYU, cv2.COLOR_YUV2GRAY_YUY2),
    "Y8": ((HEIGHT, WIDTH), cv2.COLOR_GRAY2RGB, cv2.COLOR_GRAY2BGR, None),
}


@pytest.fixture
def frame_of(describe, camera, fmt):
    """The first frame of a virtual camera streaming `pixel_format` at 64x48."""
    cam = lumora.Cam()

    def read(pixel_format: str) -> lumora.Cam.Frame:
        describe(camera("Pixels", [fmt(pixel_format, WIDTH, HEIGHT)], pacing="unpaced"))
        assert cam.OpenDevice(0) == (1,)
        frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS)
        assert frame is not None and frame.pixelFormat == pixel_format
        return frame

    return read


@pytest.mark.parametrize("pixel_format", REFERENCES)
def test_conversions_agree_with_opencv_on_the_frames_bytes(frame_of, pixel_format):
    frame = frame_of(pixel_format)
    shape, to_rgb, to_bgr, to_grey = REFERENCES[pixel_format]
    image = numpy.frombuffer(bytes(memoryview(frame)), numpy.uint8).reshape(shape)
    for result, code in ((frame.toRGB(), to_rgb), (frame.toBGR(), to_bgr)):
        assert result.shape == (HEIGHT, WIDTH, 3)
        assert numpy.abs(result.astype(int) - cv2.cvtColor(image, code)).max() <= TOLERANCE
    grey = frame.toGrey()
    reference = image if to_grey is None else cv2.cvtColor(image, to_grey)
    numpy.testing.assert_array_equal(grey, reference)


@pytest.mark.parametrize("scale", [1, 2, 4, 8])
def test_mjpg_frames_decode_as_opencv_decodes_them(frame_of, scale):
    # A virtual camera's MJPG frames are real JPEGs.
    frame = frame_of("MJPG")
    data = numpy.frombuffer(bytes(memoryview(frame)), numpy.uint8)
    reads = {1: (cv2.IMREAD_COLOR, cv2.IMREAD_GRAYSCALE), 2: (cv2.IMREAD_REDUCED_COLOR_2, cv2.IMREAD_REDUCED_GRAYSCALE_2),
             4: (cv2.IMREAD_REDUCED_COLOR_4, cv2.IMREAD_REDUCED_GRAYSCALE_4),
             8: (cv2.IMREAD_REDUCED_COLOR_8, cv2.IMREAD_REDUCED_GRAYSCALE_8)}[scale]  # fmt: skip
    for result, read in ((frame.toBGR(scale=scale), reads[0]), (frame.toGrey(scale=scale), reads[1])):
        reference = cv2.imdecode(data, read)
        assert result.shape == reference.shape == (HEIGHT // scale, WIDTH // scale, *reference.shape[2:])
        assert numpy.abs(result.astype(int) - reference).max() <= TOLERANCE
    assert frame.toJPEG() == data.tobytes()


def test_y16_converts_its_high_byte(frame_of):
    frame = frame_of("Y16")
    high_byte = (numpy.asarray(frame) >> 8).astype(numpy.uint8)
    numpy.testing.assert_array_equal(frame.toGrey(), high_byte)
    numpy.testing.assert_array_equal(frame.toRGB(), cv2.cvtColor(high_byte, cv2.COLOR_GRAY2RGB))


def test_out_and_scale(frame_of):
    frame = frame_of("YUY2")
    out = numpy.zeros((HEIGHT, WIDTH, 3), numpy.uint8)
    assert frame.toRGB(out) is out
    numpy.testing.assert_array_equal(out, frame.toRGB())
    assert frame.toGrey(scale=4).shape == (HEIGHT // 4, WIDTH // 4)
    with pytest.raises(ValueError, match=r"out must be a writable uint8 array of shape \(48, 64\)"):
        frame.toGrey(out=out)
    with pytest.raises(ValueError, match="scale must be 1, 2, 4 or 8, not 3"):
        frame.toBGR(scale=3)


def test_jpeg_of_a_frame_decodes_to_its_picture(frame_of):
    frame = frame_of("UYVY")
    for scale in (1, 2):
        jpeg = frame.toJPEG(quality=95, scale=scale)
        decoded = cv2.imdecode(numpy.frombuffer(jpeg, numpy.uint8), cv2.IMREAD_COLOR)
        expected = cv2.resize(frame.toBGR(), (WIDTH // scale, HEIGHT // scale), interpolation=cv2.INTER_AREA)
        assert decoded.shape == expected.shape
        # The picture's sharp edges (and the stamp's noise) cost a JPEG
        # something; the bulk of it comes back as it was.
        assert numpy.median(numpy.abs(decoded.astype(int) - expected)) <= TOLERANCE
    with pytest.raises(ValueError, match="quality is 1 to 100, not 0"):
        frame.toJPEG(quality=0)


def test_a_frame_nobody_converts_raises_conversion_error(frame_of):
    frame = frame_of("H264")
    assert issubclass(lumora.Cam.ConversionError, ValueError)
    for convert in (frame.toRGB, frame.toBGR, frame.toGrey, frame.toJPEG):
        with pytest.raises(lumora.Cam.ConversionError, match="cannot convert 'H264' frames; known: MJPG, UYVY, YVYU, YUY2"):
            convert()


def test_every_colour_layout_of_a_virtual_camera_shows_the_same_picture(frame_of):
    # Each layout draws the pattern in the byte order its row of the table
    # names: converted, all show what YUY2 shows, pixel for pixel (a chroma
    # order taken the wrong way round would turn every bar another colour).
    from virtual_frames import stamp_slot

    def first_picture(pixel_format: str) -> numpy.ndarray:
        cam = lumora.Cam()
        frame = frame_of(pixel_format)
        while stamp_slot(bytes(memoryview(frame).cast("B"))) != 0:
            frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS)
        picture = frame.toRGB()[2:-2].astype(int)
        cam.closeDevice()
        return picture

    reference = first_picture("YUY2")
    for pixel_format in ("UYVY", "YVYU", "NV12", "I420", "IYUV", "YV12", "RGB", "BGR"):
        numpy.testing.assert_array_equal(first_picture(pixel_format), reference, err_msg=pixel_format)
