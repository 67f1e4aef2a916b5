"""Every mode of an emulated webcam as most are (MJPG and YUY2 only, two
rates for each size) under uvcvideo, chosen by index: the listing agrees
with the driver's mode for mode, frames arrive in each mode, and a rate the
camera does not apply is refused without losing the mode before."""

from __future__ import annotations

import json
import subprocess
import sys
from fractions import Fraction

import lumora
import numpy
import pytest

from test_vivid import driver_modes
from uvc_frames import TEXT, check_raw, listed_modes
from uvcemu import pictures

WEBCAM = 1  # cameras/mjpeg.json in the rig
# UVC counts frame intervals in 100 ns units.
INTERVAL_UNITS = 10_000_000
# Generous: the emulated machine may stall for seconds on a loaded host.
READ_MS = 10_000


@pytest.fixture
def webcam(uvc):
    """The emulated webcam, opened; afterwards it is well behaved again."""
    camera = lumora.Cam()
    assert camera.OpenDevice(WEBCAM) == (1,)
    yield camera
    camera.closeDevice()
    uvc.calm(WEBCAM)


def index_of(natives, pixel_format: str, width: int, height: int, fps: int) -> int:
    return next(i for i, n in enumerate(natives)
                if (n.pixelFormat, n.width, n.height, n.fps) == (pixel_format, width, height, fps))


def committed(uvc) -> tuple[str, int, int, int]:
    """The mode the camera itself streams in: format, size, interval."""
    setting = uvc.state(WEBCAM)["committed"]
    fmt = uvc.descriptions[WEBCAM]["formats"][setting["format"] - 1]
    frame = fmt["frames"][setting["frame"] - 1]
    return TEXT[fmt["format"]], frame["width"], frame["height"], setting["interval"]


def check_frame(camera, mode) -> None:
    """The next frame is whole and of `mode`: text, size and buffer shape."""
    frame = camera.readFrame(timeoutMs=READ_MS)
    assert frame is not None, f"no frame in {mode}"
    assert (frame.pixelFormat, frame.width, frame.height) == (mode.pixelFormat, mode.width, mode.height)
    data = bytes(memoryview(frame))
    shape = numpy.asarray(frame).shape
    if mode.pixelFormat == "MJPG":
        assert shape == (len(data),)
        pictures.verify_jpeg(data)
    else:
        assert shape == (mode.height, mode.width, 2)
        check_raw(data, "YUY2", mode.width, mode.height)


def test_native_formats_agree_with_v4l2_ctl_mode_for_mode(uvc, webcam):
    natives = webcam.nativeFormats()
    listed = [(n.pixelFormat, n.width, n.height, round(n.fps, 3)) for n in natives]
    assert sorted(listed) == sorted(driver_modes(uvc.node(WEBCAM)))
    # In the table's order, each rate exact (uvcvideo reduces 333333 x 100 ns to 1/30 s).
    exact = [(n.pixelFormat, n.width, n.height, Fraction(n.rateNumerator, n.rateDenominator))
             for n in natives]
    assert exact == [(text, w, h, Fraction(fps)) for text, w, h, fps in listed_modes(uvc.descriptions[WEBCAM])]


def test_every_mode_selected_streams_in_it(uvc, webcam):
    natives = webcam.nativeFormats()
    for index, mode in enumerate(natives):
        webcam.selectFormat(index)
        assert webcam.currentFormat() == mode
        check_frame(webcam, mode)
        check_frame(webcam, mode)
        assert committed(uvc) == (mode.pixelFormat, mode.width, mode.height,
                                  INTERVAL_UNITS // round(mode.fps)), mode


def test_a_rate_the_camera_does_not_apply_is_refused_and_the_mode_before_goes_on(uvc, webcam):
    natives = webcam.nativeFormats()
    before = natives[index_of(natives, "MJPG", 320, 240, 30)]
    webcam.selectFormat(natives.index(before))
    check_frame(webcam, before)
    # The camera now answers every probe at a frame's default rate (the
    # first listed, 30 fps): uvcvideo's S_PARM reports 30 fps for 15.
    uvc.misbehave(WEBCAM, "fixed-interval")
    slow = index_of(natives, "YUY2", 160, 120, 15)
    with pytest.raises(RuntimeError, match="frame rate") as refused:
        webcam.selectFormat(slow)
    assert "YUY2 160x120 at 15/1 fps" in str(refused.value)
    assert "goes on in its previous format" in str(refused.value)
    assert webcam.currentFormat() == before
    check_frame(webcam, before)
    assert committed(uvc) == ("MJPG", 320, 240, INTERVAL_UNITS // 30)
    # The rate the camera does run is still chosen as listed.
    fast = index_of(natives, "YUY2", 160, 120, 30)
    webcam.selectFormat(fast)
    check_frame(webcam, natives[fast])


def test_grab_takes_the_asked_mode_and_rate(uvc, tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "lumora_kit", "--json", "grab", str(WEBCAM), "--format", "MJPG",
         "--size", "320x240", "--fps", "15", "--count", "2", "--raw", "--out", str(tmp_path)],
        capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["format"]["pixel_format"] == "MJPG"
    assert (report["format"]["width"], report["format"]["height"]) == (320, 240)
    assert report["format"]["rate"] == [15, 1]
    assert len(report["frames"]) == 2
    for written in report["frames"]:
        pictures.verify_jpeg(open(written["path"], "rb").read())
    assert committed(uvc) == ("MJPG", 320, 240, INTERVAL_UNITS // 15)
