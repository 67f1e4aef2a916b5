"""Every native mode through the kit and the command: a webcam that offers
YUY2 and MJPG only, several rates for one size, 1080p at 30 fps in MJPG only."""

from __future__ import annotations

import json
import math

import numpy as np
import pytest
from kit_support import camera
from test_kit_cli import lumora

import lumora_kit
from lumora_kit import Camera, Format, FormatError

WEBCAM = [
    {"pixelFormat": "YUY2", "width": 64, "height": 48, "frameRate": [30, 1]},
    {"pixelFormat": "YUY2", "width": 64, "height": 48, "frameRate": [10, 1]},
    {"pixelFormat": "YUY2", "width": 128, "height": 96, "frameRate": [15, 2]},
    {"pixelFormat": "MJPG", "width": 128, "height": 96, "frameRate": [30, 1]},
    {"pixelFormat": "MJPG", "width": 64, "height": 48, "frameRate": [30000, 1001]},
    {"pixelFormat": "NV12", "width": 64, "height": 48, "frameRate": [5, 1]},
]


@pytest.fixture
def webcam(describe):
    describe(camera("Kit Webcam", WEBCAM))


@pytest.fixture
def paced_webcam(describe):
    describe(camera("Kit Webcam", WEBCAM, pacing="frameRate"))


def test_formats_list_every_mode_with_its_exact_rate(webcam):
    with Camera(0) as cam:
        formats = cam.formats
    assert [(f.pixel_format, f.width, f.height, f.rate) for f in formats] == [
        (m["pixelFormat"], m["width"], m["height"], tuple(m["frameRate"])) for m in WEBCAM
    ]
    assert formats[2].fps == 7.5 and str(formats[2]) == "YUY2 128x96 at 7.5 fps"
    assert str(formats[4]) == "MJPG 64x48 at 29.97 fps"


@pytest.mark.parametrize(
    "request_, applied",
    [
        ((128, 96, "MJPG"), Format("MJPG", 128, 96, 30)),
        ((64, 48, "yuyv"), Format("YUY2", 64, 48, 30)),  # V4L2's name, the highest rate
        ((64, 48, "YUY2", 10), Format("YUY2", 64, 48, 10)),
        ((128, 96, "YUY2", 7.5), Format("YUY2", 128, 96, 7.5)),
        ((64, 48, "MJPG", 29.97), Format("MJPG", 64, 48, 30000 / 1001)),
        ((64, 48, "nv12"), Format("NV12", 64, 48, 5)),
    ],
)
def test_set_format_reaches_any_listed_mode_and_reports_it(webcam, request_, applied):
    with Camera(0) as cam:
        assert cam.set_format(*request_) == applied
        assert cam.format == applied
        frame = cam.read()
        assert (frame.pixel_format, frame.width, frame.height) == (applied.pixel_format, applied.width, applied.height)


def test_the_format_tells_the_rate_that_arrives(webcam):
    with Camera(0) as cam:
        cam.set_format(64, 48, "YUY2", fps=10)
        assert cam.format.fps == 10
        cam.set_format(64, 48, "YUY2")
        assert cam.format.fps == 30  # the highest rate of the size, not the first listed one


@pytest.mark.parametrize(
    "request_, message",
    [
        ((64, 48, "YUY2", 25), "the camera offers YUY2 64x48 at 30/10 fps, not at 25 fps"),
        ((64, 48, "MJPG", 30), "the camera offers MJPG 64x48 at 29.97 fps, not at 30 fps"),
        ((64, 48, "MJPG", 0), "the camera offers MJPG 64x48 at 29.97 fps, not at an unknown rate"),
        ((1920, 1080, "MJPG"), "the camera does not offer MJPG 1920x1080; it offers YUY2 64x48 at 30/10 fps, "
                               "128x96 at 7.5 fps; MJPG 128x96 at 30 fps, 64x48 at 29.97 fps; NV12 64x48 at 5 fps"),
    ],
)  # fmt: skip
def test_a_mode_nobody_offers_is_a_format_error_listing_what_is(webcam, request_, message):
    with Camera(0) as cam:
        before = cam.format
        with pytest.raises(FormatError) as raised:
            cam.set_format(*request_)
        assert str(raised.value) == message
        assert cam.format == before


@pytest.mark.parametrize("fps", [-30, math.nan, math.inf])
def test_a_rate_that_is_no_rate_is_a_value_error(webcam, fps):
    with Camera(0) as cam:
        with pytest.raises(ValueError, match="fps is a number of frames a second"):
            cam.set_format(64, 48, "YUY2", fps=fps)


def test_a_refused_mode_is_a_format_error_and_the_camera_goes_on(describe):
    describe(camera("Kit Webcam", WEBCAM), faults=[{"call": "SetCurrentMediaType", "nth": 1}])
    with Camera(0) as cam:
        with pytest.raises(FormatError, match=r"the camera refused MJPG 128x96 at 30 fps: selectFormat: .*"
                                              r"SetCurrentMediaType failed with 0x80004005"):
            cam.set_format(128, 96, "MJPG")
        assert cam.format == Format("YUY2", 64, 48, 30)
        assert cam.read().pixel_format == "YUY2"


@pytest.mark.parametrize("requested", [(128, 96, "MJPG", 30), Format("YUY2", 64, 48, 10)])
def test_a_camera_opens_straight_into_a_mode(webcam, requested):
    with Camera(0, format=requested) as cam:
        wanted = requested if isinstance(requested, Format) else Format("MJPG", 128, 96, 30)
        assert cam.format == wanted


def test_opening_into_a_mode_nobody_offers_closes_the_camera_again(webcam):
    cam = Camera(0, format=(640, 480, "UYVY"))
    with pytest.raises(FormatError, match="does not offer UYVY 640x480"):
        cam.open()
    assert not cam.is_open
    with Camera(0) as again:  # nothing left open
        assert again.is_open


def test_the_default_read_waits_long_enough_for_a_slow_camera(paced_webcam):
    with Camera(0) as cam:
        cam.set_format(64, 48, "NV12")  # 5 fps: a frame every 200 ms
        frames = [cam.read() for _ in range(4)]
    assert [f.pixel_format for f in frames] == ["NV12"] * 4
    assert frames[0].image.shape == (72, 64) and frames[0].image.dtype == np.uint8


def test_a_read_still_times_out_when_asked_to(paced_webcam):
    with Camera(0) as cam:
        cam.set_format(64, 48, "NV12")
        cam.read()
        with pytest.raises(lumora_kit.FrameTimeoutError):
            cam.read(timeout=0.001)


def test_command_lists_every_mode_with_exact_rates(webcam):
    lines = lumora("formats", "0").stdout.splitlines()
    assert lines[1:] == [
        "   0  YUY2     64x48     30.000 fps",
        "   1  YUY2     64x48     10.000 fps",
        "   2  YUY2    128x96      7.500 fps (15/2)",
        "   3  MJPG    128x96     30.000 fps",
        "   4  MJPG     64x48     29.970 fps (30000/1001)",
        "   5  NV12     64x48      5.000 fps",
    ]
    data = json.loads(lumora("--json", "formats", "0").stdout)
    assert data["formats"][4] == {"pixel_format": "MJPG", "width": 64, "height": 48, "fps": 30000 / 1001,
                                  "rate": [30000, 1001]}  # fmt: skip


@pytest.mark.parametrize(
    "args, applied",
    [
        (["--format", "MJPG", "--size", "128x96", "--fps", "30"], {"pixel_format": "MJPG", "width": 128, "height": 96}),
        (["--fps", "10"], {"pixel_format": "YUY2", "width": 64, "height": 48}),
        (["--size", "128x96"], {"pixel_format": "YUY2", "width": 128, "height": 96}),
    ],
)
def test_grab_takes_any_listed_mode(webcam, tmp_path, args, applied):
    data = json.loads(lumora("grab", "0", *args, "--raw", "--count", "2", "--out", str(tmp_path), "--json").stdout)
    assert {key: data["format"][key] for key in applied} == applied
    assert [(f["pixel_format"], f["width"]) for f in data["frames"]] == [(applied["pixel_format"], applied["width"])] * 2


@pytest.mark.parametrize(
    "args, message",
    [
        (["--fps", "0"], "argument --fps: '0' must be above 0"),
        (["--fps", "fast"], "argument --fps: 'fast' is not a number"),
        (["--format", "YUY2", "--fps", "60"], "the camera offers YUY2 64x48 at 30/10 fps, not at 60 fps"),
    ],
)
def test_grab_refuses_a_rate_nobody_offers(webcam, args, message):
    result = lumora("grab", "0", *args, check=False)
    assert result.returncode == 2
    assert message in result.stderr
