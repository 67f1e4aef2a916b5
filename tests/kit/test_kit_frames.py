"""Frames as a user handles them: drawing on them (OpenCV), copying them,
showing them in a notebook, handing them to numpy, re-encoding them."""

from __future__ import annotations

import cv2
import numpy as np
import pytest

import lumora_kit
from kit_support import camera
from lumora_kit import Camera

FORMATS = [
    {"pixelFormat": "UYVY", "width": 64, "height": 48},
    {"pixelFormat": "YUY2", "width": 64, "height": 48},
    {"pixelFormat": "MJPG", "width": 64, "height": 48},
    {"pixelFormat": "Y16", "width": 64, "height": 48},
    {"pixelFormat": "H264", "width": 64, "height": 48},
]


@pytest.fixture
def cam(describe):
    describe(camera("Frames", FORMATS))
    with Camera(0) as cam:
        yield cam


def _draw(image: np.ndarray) -> None:
    cv2.rectangle(image, (4, 4), (20, 16), (255, 255, 255) if image.ndim == 3 else 255, thickness=-1)


@pytest.mark.parametrize("pixel_format, convert", [("UYVY", "BGR"), ("MJPG", "RGB"), ("YUY2", "grey")])
def test_a_converted_frame_can_be_drawn_on(cam, pixel_format, convert):
    cam.set_format(64, 48, pixel_format)
    frame = cam.read(2.0, convert=convert)
    assert frame.image.flags.writeable
    _draw(frame.image)
    assert (frame.image[4:17, 4:21] == 255).all()
    # The next frame has memory of its own.
    assert not np.shares_memory(cam.read(2.0, convert=convert).image, frame.image)


@pytest.mark.parametrize("convert, shape, dtype", [(None, (48, 64, 2), np.uint8), ("BGR", (48, 64, 3), np.uint8),
                                                   (None, (48 * 64 * 2,), np.uint8)])  # fmt: skip
def test_a_frame_read_into_out_is_that_memory_and_writable(cam, convert, shape, dtype):
    cam.set_format(64, 48, "UYVY")
    out = np.zeros(shape, dtype)
    frame = cam.read(2.0, out=out, convert=convert)
    assert frame.image.flags.writeable and np.shares_memory(frame.image, out)
    assert frame.image.shape == ((48, 64, 2) if convert is None else (48, 64, 3))
    frame.image[0, 0] = 7
    assert out.reshape(-1)[0] == 7


def test_a_frame_as_it_came_is_lent_read_only_and_copies_writable(cam):
    frame = cam.read(2.0)
    assert not frame.image.flags.writeable
    with pytest.raises(cv2.error, match="readonly"):
        _draw(frame.image)
    before = frame.image.copy()
    own = frame.copy()
    assert own.image.flags.writeable and not np.shares_memory(own.image, frame.image)
    assert (own.sequence, own.timestamp, own.pixel_format) == (frame.sequence, frame.timestamp, frame.pixel_format)
    own.image[:] = 0
    np.testing.assert_array_equal(frame.image, before)


def test_an_mjpg_frame_of_another_size_than_the_mode_still_converts(describe):
    # The JPEG says 64x48 while the mode says 32x24: the frame is the JPEG's.
    describe(camera("Odd", [{"pixelFormat": "MJPG", "width": 64, "height": 48}]))
    with Camera(0) as cam:
        cam._size = (32, 24)
        frame = cam.read(2.0, convert="RGB")
        assert frame.image.shape == (48, 64, 3) and frame.image.flags.writeable


def test_numpy_takes_a_frame_as_its_image(cam):
    cam.set_format(64, 48, "Y16")
    frame = cam.read(2.0)
    assert np.asarray(frame) is frame.image or np.shares_memory(np.asarray(frame), frame.image)
    assert np.asarray(frame).shape == (48, 64) and np.asarray(frame).dtype == np.uint16
    copied = np.array(frame, dtype=np.float32)
    assert copied.dtype == np.float32 and copied.shape == (48, 64)
    assert np.mean(frame) == pytest.approx(frame.image.mean())


@pytest.mark.parametrize("pixel_format", ["UYVY", "MJPG", "Y16", "H264"])
def test_a_frame_shows_itself_briefly_and_as_a_picture(cam, pixel_format):
    cam.set_format(64, 48, pixel_format)
    frame = cam.read(2.0)
    text = repr(frame)
    assert text.startswith(f"<Frame {pixel_format} 64x48 sequence {frame.sequence} ") and len(text) < 120
    picture = frame._repr_jpeg_()
    if pixel_format == "H264":  # no conversion: the notebook shows the text
        assert picture is None
    else:
        decoded = cv2.imdecode(np.frombuffer(picture, np.uint8), cv2.IMREAD_UNCHANGED)
        assert decoded.shape[:2] == (48, 64)


def test_frames_arrive_converted_when_asked(cam):
    frames = list(cam.frames(3, convert="BGR"))
    assert [f.pixel_format for f in frames] == ["BGR"] * 3
    assert all(f.image.shape == (48, 64, 3) and f.image.flags.writeable for f in frames)


def test_an_mjpg_frame_is_encoded_again_at_the_quality_asked_for(cam):
    cam.set_format(64, 48, "MJPG")
    frame = cam.read(2.0)
    assert frame.to_jpeg() == frame.image.tobytes()  # no quality: as it came
    low, high = frame.to_jpeg(quality=10), frame.to_jpeg(quality=95)
    assert len(low) < len(high) and low != frame.image.tobytes()
    for data in (low, high):
        assert cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR).shape == (48, 64, 3)
    with pytest.raises(ValueError, match="quality"):
        frame.to_jpeg(quality=0)


def test_frames_are_stamped_on_the_frame_clock(describe):
    # time.monotonic() is not that clock on Windows (Python 3.11 reads the
    # tick count there; frames are stamped on the performance counter).
    describe(camera("Clock", FORMATS[:1]))
    before = lumora_kit.frame_clock()
    with Camera(0) as cam:
        frames = [cam.read() for _ in range(3)]
    after = lumora_kit.frame_clock()
    assert all(before <= f.timestamp <= f.arrival <= after for f in frames)
