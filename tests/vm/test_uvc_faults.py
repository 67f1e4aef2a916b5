"""An emulated uvcvideo camera that misbehaves on purpose, one fault at a
time: lumora reports failures as failures, keeps streaming where the camera
does, and never hangs."""

from __future__ import annotations

import time

import lumora
import pytest

from uvc_frames import FRAME_DEADLINE_S, check_raw, frames

DESK = 0
WIDTH, HEIGHT = 160, 120
SIZE = WIDTH * HEIGHT * 2
# Consecutive failed getframe calls that show a stream has ended.
ENDED_AFTER = 10


@pytest.fixture
def streaming(uvc):
    """The desk camera opened and streaming small UYVY frames; afterwards it
    is plugged in and well behaved again."""
    camera = lumora.Cam()
    assert camera.OpenDevice(DESK) == (1,)
    assert camera.setFormat(WIDTH, HEIGHT, "UYVY") == (True,)
    frames(camera, 2)
    yield camera
    camera.closeDevice()
    uvc.calm(DESK)
    if not uvc.state(DESK)["plugged"]:
        uvc.plug(DESK)


def check_frames(camera, count: int) -> list[int]:
    """`count` frames, each whole: the right size, and byte for byte what
    the camera sent when this lumora hands pixels over."""
    counters = []
    for (width, height, _text, size, _), data in frames(camera, count):
        assert (width, height, size) == (WIDTH, HEIGHT, SIZE)
        if data is not None:
            counters.append(check_raw(data, "UYVY", WIDTH, HEIGHT))
    return counters


def wait_until_ended(camera) -> None:
    """getframe fails every time once the camera is gone; frames handed over
    before may still show first."""
    deadline = time.monotonic() + FRAME_DEADLINE_S
    failures = 0
    while failures < ENDED_AFTER:
        assert time.monotonic() < deadline, "frames kept coming after the camera went"
        failures = failures + 1 if camera.getframe()[4] != 1 else 0
    assert camera.getframe()[:4] == (None, None, None, None)


@pytest.mark.parametrize("case", ["short-frame", "long-frame", "bad-header"])
def test_a_damaged_frame_is_never_delivered_as_a_frame(uvc, streaming, case):
    uvc.misbehave(DESK, case)
    counters = []
    deadline = time.monotonic() + FRAME_DEADLINE_S
    while not (done := [d for d in uvc.state(DESK)["casesDone"] if d["case"] == case]):
        assert time.monotonic() < deadline, "the camera never sent the damaged frame"
        counters += check_frames(streaming, 1)
    # The stream goes on after it.
    counters += check_frames(streaming, 4)
    assert done[-1]["frame"] not in counters


def test_unplug_while_streaming_ends_in_failures_and_replug_works(uvc, streaming):
    manager = lumora.DeviceManager()
    path = manager.getDeviceInfo(DESK)[4]
    uvc.unplug(DESK)
    wait_until_ended(streaming)
    assert streaming.closeDevice() == (True,)
    assert manager.getDeviceCount() == (True, 1)
    uvc.plug(DESK)
    assert manager.getDeviceCount() == (True, 2)
    assert manager.getDeviceInfo(DESK)[4] == path
    assert streaming.OpenDevice(DESK) == (1,)
    assert streaming.setFormat(WIDTH, HEIGHT, "UYVY") == (True,)
    check_frames(streaming, 3)


def test_unplug_makes_read_frame_raise_instead_of_waiting(uvc, streaming):
    assert streaming.readFrame(timeoutMs=10000) is not None
    uvc.unplug(DESK)
    deadline = time.monotonic() + FRAME_DEADLINE_S
    with pytest.raises(lumora.Cam.UnpluggedError):
        # Frames that came before the unplug may still be handed over.
        while time.monotonic() < deadline:
            streaming.readFrame(timeoutMs=100)
    assert streaming.closeDevice() == (True,)


def test_camera_vanishing_mid_frame_ends_in_failures(uvc, streaming):
    uvc.misbehave(DESK, "vanish-mid-frame")
    uvc.wait_node(DESK, present=False)
    wait_until_ended(streaming)
    assert streaming.closeDevice() == (True,)
    uvc.plug(DESK)
    assert streaming.OpenDevice(DESK) == (1,)
    assert streaming.setFormat(WIDTH, HEIGHT, "UYVY") == (True,)
    check_frames(streaming, 3)


def test_a_stalled_control_fails_and_the_stream_goes_on(uvc, streaming):
    prop = lumora.UVCProp()
    assert streaming.getUVCControl(0, prop)[0] == "Ok"
    uvc.writes(DESK)
    uvc.misbehave(DESK, "stall-control", control="brightness")
    assert streaming.setUVCControl(0, 10, False) == (lumora.Result.NoPropertyValueSet,)
    assert uvc.writes(DESK) == []
    check_frames(streaming, 3)
    uvc.calm(DESK)
    assert streaming.setUVCControl(0, 10, False) == (lumora.Result.Ok,)
    assert [w["value"] for w in uvc.writes(DESK)] == [10]
