"""A stream the USB controller cannot carry: the start refused with ENOSPC
(here the StartStreaming fault with its result) is a clear error saying what
helps, raised by every read until the camera starts another stream."""

from __future__ import annotations

import pytest

import lumora
from kit_support import camera
from lumora_kit import Camera, UsbBandwidthError, list_cameras

# ENOSPC, as the platform reports it: "insufficient system resources".
NO_BANDWIDTH = "0x800705AA"
REFUSED = [{"call": "StartStreaming", "result": NO_BANDWIDTH, "nth": 0}]


@pytest.mark.parametrize("change", [None, ("UYVY", 32, 24)])
def test_a_refused_stream_start_names_the_cause_and_what_helps(describe, change):
    cams = [camera("Busy Bus Cam", pacing="frameRate")]
    describe(*cams, faults=REFUSED)
    with Camera(0) as cam:
        if change is not None:
            pixel_format, width, height = change
            cam.set_format(width, height, pixel_format)  # a restart meets the refusal too
        with pytest.raises(UsbBandwidthError) as raised:
            cam.read(timeout=5)
        message = str(raised.value)
        assert message.startswith("camera 0 (Busy Bus Cam) could not start streaming in ")
        for advice in ("no bandwidth left", "ENOSPC", "MJPG", "lower frame rate or size", "another USB port or controller"):
            assert advice in message
        assert isinstance(raised.value, OSError)
        assert isinstance(raised.value.__cause__, lumora.Cam.BandwidthError)
        with pytest.raises(UsbBandwidthError):  # no stale frame, no wait: the same answer
            cam.read(timeout=5)
        describe(*cams)  # the other camera went away: there is room now
        list_cameras()  # a listing adopts the description
        cam.set_format(32, 24, "UYVY")
        assert cam.read(timeout=5).width == 32


def test_the_module_raises_its_own_error_and_getframe_fails_without_a_frame(describe):
    describe(camera("Busy Bus Cam"), faults=REFUSED)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        with pytest.raises(lumora.Cam.BandwidthError, match="MJPG"):
            cam.readFrame(2000)
        code = cam.getframe()[-1]
        assert code in (lumora.Result.Others, lumora.Result.TimeoutError)
    finally:
        cam.closeDevice()
