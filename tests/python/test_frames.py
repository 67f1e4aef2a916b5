"""Cam.readFrame and Cam.Frame: the newest frame, its pixels shared with numpy
without a copy, a lifetime no later call can cut short; and the console
trace switch."""

from __future__ import annotations

import gc
import json
import os
import subprocess
import sys
import textwrap
import time

import numpy
import pytest

import lumora
import lumora_kit
from virtual_frames import stamp_counter

# Generous: a frame that must come is waited for this long.
FRAME_DEADLINE_MS = 10000
READS_WHILE_HELD = 50

@pytest.fixture
def open_camera(describe, camera):
    """Opens a virtual camera with the given formats; closed afterwards (by describe)."""
    cam = lumora.Cam()

    def open_with(*formats: dict, pacing: str = "unpaced") -> lumora.Cam:
        describe(camera("Frames", list(formats), pacing=pacing))
        assert cam.OpenDevice(0) == (1,)
        return cam

    return open_with


def read(cam: lumora.Cam) -> lumora.Cam.Frame:
    frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS)
    assert frame is not None
    return frame


@pytest.mark.parametrize(
    "pixel_format, shape, dtype",
    [
        ("UYVY", (48, 64, 2), numpy.uint8),
        ("YUY2", (48, 64, 2), numpy.uint8),
        ("YVYU", (48, 64, 2), numpy.uint8),
        ("Y8", (48, 64), numpy.uint8),
        ("Y16", (48, 64), numpy.uint16),
        ("NV12", (72, 64), numpy.uint8),
        ("I420", (72, 64), numpy.uint8),
        ("YV12", (72, 64), numpy.uint8),
        ("AYUV", (48, 64, 4), numpy.uint8),
        ("MJPG", None, numpy.uint8),
        ("H264", None, numpy.uint8),
    ],
)
def test_a_frame_is_its_pixels_shared_read_only(open_camera, pixel_format, shape, dtype, fmt):
    cam = open_camera(fmt(pixel_format, 64, 48))
    frame = read(cam)
    assert (frame.width, frame.height, frame.pixelFormat) == (64, 48, pixel_format)
    array = numpy.asarray(frame)
    assert array.dtype == dtype
    assert array.shape == (shape if shape is not None else (frame.size,))
    assert array.nbytes == frame.size
    # Both views are the frame's own memory, not copies of it.
    assert numpy.shares_memory(array, numpy.asarray(frame))
    assert memoryview(frame).readonly
    assert not array.flags.writeable
    with pytest.raises(ValueError):
        array[0] = 0
    with pytest.raises(TypeError):
        memoryview(frame)[0] = 0
    stamp_counter(bytes(memoryview(frame).cast("B")))


def test_a_held_frame_survives_reads_a_format_change_and_the_close(open_camera, fmt):
    cam = open_camera(fmt("UYVY", 160, 120), fmt("Y8", 160, 120))
    held = read(cam)
    array = numpy.asarray(held)
    kept = bytes(held)
    counter = stamp_counter(kept)

    last = counter
    for _ in range(READS_WHILE_HELD):
        frame = read(cam)
        assert stamp_counter(bytes(frame)) > last
        last = stamp_counter(bytes(frame))
    assert cam.setFormat(160, 120, "Y8") == (True,)
    assert read(cam).pixelFormat == "Y8"
    assert cam.closeDevice() == (True,)

    assert bytes(held) == kept
    assert array.tobytes() == kept
    assert (held.width, held.height, held.pixelFormat) == (160, 120, "UYVY")


def test_a_frame_outlives_its_cam_and_the_close(open_camera, fmt):
    cam = open_camera(fmt("UYVY", 160, 120))
    array = numpy.asarray(read(cam))  # the array alone keeps the frame
    counter = stamp_counter(array.tobytes())
    del cam
    gc.collect()
    assert lumora.Cam().closeDevice() == (True,)
    assert stamp_counter(array.tobytes()) == counter


def test_frames_come_newest_first_and_never_twice(open_camera, fmt):
    cam = open_camera(fmt("UYVY", 160, 120))
    first = read(cam)
    assert cam.getframe()[4] in (1, -255)
    second = read(cam)
    assert second.sequence > first.sequence
    assert first.timestamp <= second.timestamp
    assert stamp_counter(bytes(second)) > stamp_counter(bytes(first))


@pytest.mark.parametrize("pacing", ["frameRate", "unpaced"])
def test_a_virtual_frame_is_captured_when_made_before_it_arrives(open_camera, fmt, pacing):
    # Frames are stamped on the clock frame_clock() reads: time.monotonic()'s,
    # the performance counter on Windows (Python 3.11's monotonic reads the
    # tick count there, 16 ms steps behind it).
    before = lumora_kit.frame_clock()
    cam = open_camera(fmt("UYVY", 160, 120), pacing=pacing)
    frames = [read(cam) for _ in range(5)]
    after = lumora_kit.frame_clock()
    assert {f.captureTimeSource for f in frames} == {"device"}
    for f in frames:
        assert before <= f.captureTime <= f.timestamp <= after
    captured = [f.captureTime for f in frames]
    assert captured == sorted(captured) and len(set(captured)) == len(captured)


def test_no_frame_in_time_is_none(open_camera, fmt):
    cam = open_camera(fmt("UYVY", 160, 120))
    # A format the camera does not offer: open, but not streaming.
    assert cam.setFormat(1280, 720, "UYVY") == (False,)
    assert cam.readFrame(timeoutMs=50) is None
    assert cam.readFrame(0) is None


@pytest.mark.parametrize(
    "unplug",
    [
        lambda path, describe, camera: describe(camera("Another")),  # replaced whole
        lambda path, describe, camera: path.write_text('{"cameras": []}'),  # rewritten in place
        lambda path, describe, camera: path.unlink(),
    ],
    ids=["replaced", "rewritten", "removed"],
)
def test_a_streaming_camera_removed_from_its_description_is_unplugged(describe, camera, fmt, unplug):
    # Nothing lists the cameras here: the streaming camera itself notices.
    path = describe(camera("Frames", [fmt("UYVY", 160, 120)], pacing="unpaced"))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    read(cam)
    unplug(path, describe, camera)
    deadline = time.monotonic() + FRAME_DEADLINE_MS / 1000
    with pytest.raises(lumora.Cam.UnpluggedError, match="unplugged"):
        while time.monotonic() < deadline:
            cam.readFrame(timeoutMs=100)
    assert cam.getframe() == (None, None, None, None, -255)


def test_an_unplugged_camera_raises_instead_of_waiting(open_camera, monkeypatch, fmt):
    cam = open_camera(fmt("UYVY", 160, 120))
    read(cam)
    monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", json.dumps({"cameras": []}))
    assert lumora.DeviceManager().getDeviceCount() == (False,)  # the listing notices
    with pytest.raises(lumora.Cam.UnpluggedError, match="unplugged"):
        for _ in range(FRAME_DEADLINE_MS // 100):
            cam.readFrame(timeoutMs=100)
    assert issubclass(lumora.Cam.UnpluggedError, ConnectionError)
    with pytest.raises(ConnectionError):
        cam.readFrame(timeoutMs=FRAME_DEADLINE_MS)  # at once, not after the wait
    # getframe keeps its answer for a camera that sends nothing.
    assert cam.getframe() == (None, None, None, None, -255)


def test_without_an_open_camera_reading_raises(open_camera, fmt):
    cam = open_camera(fmt("UYVY", 160, 120))
    assert cam.closeDevice() == (True,)
    with pytest.raises(RuntimeError, match="no camera is open"):
        cam.readFrame()


@pytest.mark.parametrize(
    "timeout, error",
    [(-1, TypeError), (1.5, TypeError), ("100", TypeError), (None, TypeError), (2**32, TypeError),
     (10001, ValueError)],
)
def test_bad_time_outs_are_refused(timeout, error):
    with pytest.raises(error):
        lumora.Cam().readFrame(timeoutMs=timeout)


# Destinations readFrame(out=...) writes a 64x48 frame into, by format: the
# frame's own shape, or a flat buffer with room to spare.
OUTS = {
    "UYVY array": ("UYVY", lambda: numpy.zeros((48, 64, 2), numpy.uint8)),
    "Y16 array": ("Y16", lambda: numpy.zeros((48, 64), numpy.uint16)),
    "MJPG bytearray": ("MJPG", lambda: bytearray(64 * 48 * 4)),
    "Y8 flat array": ("Y8", lambda: numpy.zeros(64 * 48 + 100, numpy.uint8)),
}


@pytest.mark.parametrize("pixel_format, make", OUTS.values(), ids=OUTS.keys())
def test_a_frame_read_into_out_is_written_there_once(open_camera, fmt, pixel_format, make):
    cam = open_camera(fmt(pixel_format, 64, 48))
    out = make()
    frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, out=out)
    assert frame is not None
    assert (frame.width, frame.height, frame.pixelFormat) == (64, 48, pixel_format)
    # The frame shows out's memory, read-only, with the frame's own shape.
    shown = numpy.asarray(frame)
    written = numpy.frombuffer(out, numpy.uint8)[: frame.size]
    assert numpy.shares_memory(shown, written)
    assert not shown.flags.writeable
    stamp_counter(written.tobytes())
    assert shown.nbytes == frame.size
    # The next frame goes into the same memory.
    again = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, out=out)
    assert again.sequence > frame.sequence
    rewritten = numpy.frombuffer(out, numpy.uint8)[: again.size].tobytes()
    assert stamp_counter(rewritten) == stamp_counter(bytes(memoryview(again).cast("B")))


def test_a_frame_read_into_shared_memory_holds_it_open(open_camera, fmt):
    from multiprocessing import shared_memory

    cam = open_camera(fmt("UYVY", 64, 48))
    block = shared_memory.SharedMemory(create=True, size=64 * 48 * 2)
    try:
        frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, out=block.buf)
        other = shared_memory.SharedMemory(name=block.name)  # as another process sees it
        counter = stamp_counter(bytes(other.buf[: frame.size]))
        assert counter == stamp_counter(bytes(memoryview(frame).cast("B")))
        other.close()
        # The frame shows the block's memory: it cannot be closed underneath.
        with pytest.raises(BufferError):
            block.close()
        del frame
        gc.collect()
    finally:
        block.close()
        block.unlink()


# A bad out: the error, its message, and whether it is told only once a frame
# arrived (its shape is the frame's to compare) or at once.
BAD_OUTS = {
    "a list": ([0] * 10, TypeError, "writable buffer", False),
    "bytes": (b"\0" * 64 * 48 * 2, ValueError, "read-only", False),
    "other type": (numpy.zeros((48, 64, 2), numpy.float32), ValueError, "uint8 or uint16", False),
    "signed": (numpy.zeros((48, 64, 2), numpy.int8), ValueError, "uint8 or uint16", False),
    "strided": (numpy.zeros((48, 128, 2), numpy.uint8)[:, ::2], ValueError, "C-contiguous", False),
    "too small": (bytearray(10), ValueError, r"\(10,\) uint8.*\(48, 64, 2\) uint8", True),
    "other shape": (numpy.zeros((48, 64, 3), numpy.uint8), ValueError, r"\(48, 64, 3\)", True),
}


@pytest.mark.parametrize("out, error, message, after_wait", BAD_OUTS.values(), ids=BAD_OUTS.keys())
def test_an_out_the_frame_does_not_fit_is_refused_and_loses_no_frame(
    open_camera, fmt, out, error, message, after_wait
):
    # Slow, so that the frame refused is still the newest when asked again.
    cam = open_camera(fmt("UYVY", 64, 48, 1), pacing="frameRate")
    first = read(cam)
    with pytest.raises(error, match=message):
        cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, out=out)
    if after_wait:
        # That frame is handed over next, at once.
        kept = cam.readFrame(timeoutMs=0)
        assert kept is not None and kept.sequence > first.sequence


def test_a_held_out_cannot_be_resized_until_its_frame_goes(open_camera, fmt):
    cam = open_camera(fmt("Y8", 64, 48))
    out = bytearray(64 * 48)
    frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS, out=out)
    with pytest.raises(BufferError):
        out.extend(b"more")
    del frame
    out.extend(b"more")


def test_frame_objects_are_made_only_by_reading():
    with pytest.raises(TypeError):
        lumora.Cam.Frame()


def test_console_trace_off_silences_a_whole_cycle(open_camera, console, debug_channel, fmt):
    lumora.Cam.setConsoleTrace(False)
    try:
        cam = open_camera(fmt("UYVY", 160, 120))
        read(cam)
        cam.getframe()
        cam.getFormat()
        cam.getCameraProperties(0)
        cam.getUVCControl(0, lumora.UVCProp())
        cam.closeDevice()
        assert console.read() == ""
        # The debugger channel is not affected.
        assert "CloseDevice ++ \n" in debug_channel.messages()
    finally:
        lumora.Cam.setConsoleTrace(True)
    lumora.Cam().getFormat()
    assert "Ostra-getFormatWrapper()" in console.read()


def test_interpreter_exit_with_frames_held_is_clean(camera, fmt):
    code = """
        import numpy, lumora
        cam = lumora.Cam()
        assert cam.OpenDevice(0) == (1,)
        frames = [cam.readFrame(timeoutMs=10000) for _ in range(5)]
        arrays = [numpy.asarray(f) for f in frames]
        """
    env = dict(os.environ)
    env["LUMORA_VIRTUAL_CAMERAS"] = json.dumps(
        {"cameras": [camera("Frames", [fmt("UYVY", 640, 480)], pacing="unpaced")]}
    )
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
