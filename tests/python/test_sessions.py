"""Camera sessions (Cam.Session): several cameras open at once in one
process, each streaming at its own rate from its own threads, beside the
module's one camera and without disturbing it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
import time

import numpy
import pytest

import lumora
from virtual_frames import stamp_counter

# Generous: how long a test waits for frames that must come.
DEADLINE_MS = 5000
FRAMES_EACH = 12
# Ten frame periods at 30 fps.
SETTLE_S = 0.33


def cameras(camera, fmt, rates):
    return [camera(f"Session {i}", [fmt("YUY2", 32 + 8 * i, 24, rate)], product=f"{0x0900 + i:04x}")
            for i, rate in enumerate(rates)]


def read_in_threads(sessions, count):
    """Reads `count` frames from every session at once, one thread each."""
    taken: dict[int, list] = {}
    failures: list[BaseException] = []

    def read(index, session):
        frames = []
        try:
            while len(frames) < count:
                frame = session.readFrame(DEADLINE_MS)
                assert frame is not None, f"session {index} stopped streaming"
                frames.append(frame)
        except BaseException as error:  # noqa: BLE001 - reported by the test thread
            failures.append(error)
        taken[index] = frames

    threads = [threading.Thread(target=read, args=pair) for pair in enumerate(sessions)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]
    return taken


def assert_paced_at(frames, rate):
    """A paced virtual camera stamps frame k at start + k / rate: the frames
    are this camera's own, at its own rate."""
    counters = [stamp_counter(bytes(memoryview(frame).cast("B"))) for frame in frames]
    assert counters == sorted(set(counters))
    first, last = frames[0], frames[-1]
    assert (last.captureTime - first.captureTime) * rate == pytest.approx(counters[-1] - counters[0], abs=1e-3)


@pytest.mark.parametrize("rates", [(30, 20), (30, 25, 20, 15)], ids=["two", "four"])
def test_cameras_stream_at_once_each_at_its_rate(describe, camera, fmt, rates):
    describe(*cameras(camera, fmt, rates))
    sessions = [lumora.Cam.Session(i) for i in range(len(rates))]
    try:
        taken = read_in_threads(sessions, FRAMES_EACH)
        for index, rate in enumerate(rates):
            frames = taken[index]
            assert {(f.width, f.height, f.pixelFormat) for f in frames} == {(32 + 8 * index, 24, "YUY2")}
            assert_paced_at(frames, rate)
    finally:
        for session in sessions:
            session.close()


def test_closing_one_leaves_the_others_streaming(describe, camera, fmt):
    describe(*cameras(camera, fmt, (30, 30, 30)))
    first, second, third = (lumora.Cam.Session(i) for i in range(3))
    read_in_threads([first, second, third], 2)
    assert second.close() is True
    assert not second.isOpen
    with pytest.raises(RuntimeError, match="readFrame: the session has no camera open; call open first"):
        second.readFrame()
    taken = read_in_threads([first, third], FRAMES_EACH)
    assert_paced_at(taken[0], 30)
    assert_paced_at(taken[1], 30)
    assert second.close() is False  # a second close finds nothing open
    second.open(1)  # and the session opens again
    assert second.readFrame(DEADLINE_MS).width == 40
    for session in (first, second, third):
        session.close()


def module_round(cam: lumora.Cam) -> None:
    """A fixed run of the module's own methods, each with fixed trace lines.
    A stop of the stream says whether it let go of a frame: the pauses make
    sure a frame (at 30 fps) is waiting at each stop."""
    assert cam.OpenDevice(0) == (1,)
    assert cam.getFormat() == (True, 32, 24)
    cam.getCameraProperties(0)
    assert cam.readFrame(DEADLINE_MS) is not None
    time.sleep(SETTLE_S)
    assert cam.setFormat(32, 24, "YUY2") == (True,)
    prop = lumora.UVCProp()
    cam.getUVCControl(0, prop)
    assert cam.readFrame(DEADLINE_MS) is not None
    time.sleep(SETTLE_S)
    assert cam.closeDevice() == (True,)


def test_the_module_camera_beside_sessions_writes_the_same_traces(describe, camera, fmt, debug_channel, console):
    describe(*cameras(camera, fmt, (30, 30, 30)))
    cam = lumora.Cam()
    debug_channel.clear()
    module_round(cam)
    alone = (debug_channel.messages(), console.read())
    debug_channel.clear()

    sessions = [lumora.Cam.Session(1), lumora.Cam.Session(2)]
    stop = threading.Event()
    streamed: list[list] = [[], []]

    def stream(index):
        while not stop.is_set():
            frame = sessions[index].readFrame(DEADLINE_MS, convert="RGB")
            assert frame is not None
            streamed[index].append(frame.captureTime)
            sessions[index].getControl(0)
            sessions[index].nativeFormats()

    threads = [threading.Thread(target=stream, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    try:
        module_round(cam)
        beside = (debug_channel.messages(), console.read())
    finally:
        stop.set()
        for thread in threads:
            thread.join()
        for session in sessions:
            session.close()
    assert beside == alone
    assert alone[0] and alone[1]  # the module's camera did write its lines
    assert all(len(times) >= 2 for times in streamed)
    # The sessions' own reads and closes wrote nothing at all.
    assert debug_channel.messages() == beside[0] and console.read() == ""


def test_a_session_beside_the_open_module_camera(describe, camera, fmt):
    describe(*cameras(camera, fmt, (30, 20)))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    with lumora.Cam.Session(1) as session:
        frames = [session.readFrame(DEADLINE_MS) for _ in range(4)]
        assert cam.readFrame(DEADLINE_MS).width == 32  # the module's camera goes on
        assert cam.closeDevice() == (True,)
        frames += [session.readFrame(DEADLINE_MS) for _ in range(4)]
        assert_paced_at(frames, 20)
        assert session.currentFormat().width == 40
    assert not session.isOpen
    cam.closeDevice()


def test_session_reads_convert_and_fill_out(describe, camera, fmt):
    describe(*cameras(camera, fmt, (30,)))
    with lumora.Cam.Session(0) as session:
        rgb = session.readFrame(DEADLINE_MS, convert="rgb")
        assert (rgb.pixelFormat, numpy.asarray(rgb).shape) == ("RGB", (24, 32, 3))
        out = numpy.zeros((24, 32), numpy.uint8)
        grey = session.readFrame(DEADLINE_MS, out=out, convert="GREY")
        assert grey.pixelFormat == "Y8" and out.any()
        with pytest.raises(ValueError, match="out is"):
            session.readFrame(DEADLINE_MS, out=numpy.zeros(4, numpy.uint8))


def test_sessions_keep_their_own_formats_and_controls(describe, camera, fmt):
    brightness = [{"name": "brightness", "min": 0, "max": 255, "default": 128}]
    describe(
        camera("Two formats", [fmt("YUY2", 32, 24), fmt("UYVY", 16, 12)], controls=brightness),
        camera("Other", [fmt("Y8", 20, 10)], controls=brightness, product="0901"),
    )
    with lumora.Cam.Session(0) as first, lumora.Cam.Session(1) as second:
        first.selectFormat(1)
        assert first.readFrame(DEADLINE_MS).pixelFormat == "UYVY"
        assert second.readFrame(DEADLINE_MS).pixelFormat == "Y8"
        assert first.setControl(0, 200)["value"] == 200
        assert second.getControl(0)["value"] == 128
        with pytest.raises(IndexError, match="selectFormat: the camera has no native format 5"):
            second.selectFormat(5)
        assert lumora.Cam.Session.controlTable() == lumora.Cam.controlTable()


def test_session_opens_by_device_path_in_any_case(describe, camera, fmt):
    describe(*cameras(camera, fmt, (30, 30)))
    path = lumora.DeviceManager().getDeviceInfo(1)[4]
    with lumora.Cam.Session(path.lower()) as session:
        assert session.readFrame(DEADLINE_MS).width == 40
        assert session.devicePath == path.upper()
    assert session.devicePath is None


@pytest.mark.parametrize(
    "which, error, message",
    [
        (7, IndexError, "Session.open: no camera 7 is listed now"),
        ("\\\\?\\usb#nothing#{x}", LookupError, "Session.open: no camera '.*' could be opened"),
        ("", LookupError, "could be opened"),
        (-1, TypeError, "incompatible"),
        (None, TypeError, "incompatible"),
    ],
)
def test_an_open_that_fails_raises_and_leaves_the_session_closed(describe, camera, fmt, which, error, message):
    describe(*cameras(camera, fmt, (30,)))
    session = lumora.Cam.Session()
    with pytest.raises(error, match=message):
        session.open(which)
    assert not session.isOpen
    session.open(0)  # nothing was left behind
    assert session.readFrame(DEADLINE_MS) is not None
    with pytest.raises(RuntimeError, match="open already; close it first"):
        session.open(0)
    session.close()


def test_calls_on_a_closed_session_raise(describe, camera, fmt):
    describe(*cameras(camera, fmt, (30,)))
    session = lumora.Cam.Session()
    for call in (session.readFrame, session.nativeFormats, session.currentFormat, lambda: session.getControl(0)):
        with pytest.raises(RuntimeError, match="the session has no camera open; call open first"):
            call()


def test_a_session_whose_stream_does_not_start_is_closed(describe, camera, fmt):
    describe(camera("Broken", [fmt("YUY2", 32, 24)]), faults=[{"call": "ReadSample", "nth": 0}])
    session = lumora.Cam.Session()
    with pytest.raises(RuntimeError, match="its stream did not start"):
        session.open(0)
    assert not session.isOpen
    describe()


def test_a_waiting_read_lets_other_threads_run(describe, camera, fmt):
    describe(camera("Slow", [fmt("YUY2", 32, 24, 1, 2)]))  # one frame every two seconds
    with lumora.Cam.Session(0) as session:
        session.readFrame(DEADLINE_MS)
        ticks = []
        stop = threading.Event()

        def tick():
            while not stop.is_set():
                ticks.append(1)
                stop.wait(0.005)

        ticker = threading.Thread(target=tick)
        ticker.start()
        session.readFrame(300)
        stop.set()
        ticker.join()
        assert len(ticks) > 5


# A session open across os.fork(): in the child it has no camera (its reader
# and the device's threads are the parent's), a new session opens, and the
# child exits cleanly; the parent's session streams on.
_FORKING = """
import os, sys, lumora
session = lumora.Cam.Session(0)
assert session.readFrame(5000) is not None
pid = os.fork()
if pid == 0:
    try:
        session.readFrame(100)
        os._exit(3)
    except RuntimeError as error:
        if "no camera open" not in str(error):
            os._exit(4)
    fresh = lumora.Cam.Session(1)
    os._exit(0 if fresh.readFrame(5000) is not None and not session.isOpen else 5)
_, status = os.waitpid(pid, 0)
assert session.readFrame(5000) is not None
print("child", os.waitstatus_to_exitcode(status))
"""


def test_a_forked_child_forgets_the_parents_sessions(camera, fmt):
    described = {"cameras": cameras(camera, fmt, (30, 30))}
    env = {**os.environ, "LUMORA_VIRTUAL_CAMERAS": json.dumps(described)}
    result = subprocess.run([sys.executable, "-c", _FORKING], env=env, capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (0, "child 0\n", "")
