"""Every native mode of a camera: Cam.nativeFormats lists them all with exact
rates, Cam.selectFormat reaches each one (pixel format, size and rate), and a
refused selection leaves the camera streaming as it was."""

from __future__ import annotations

import struct

import numpy
import pytest

import lumora

# Generous: a frame that must come is waited for this long.
FRAME_DEADLINE_MS = 10000
# Frames a rate is measured over, and how far off the chosen rate the
# measurement may be: a loaded machine delays frames, it never speeds them up.
RATE_FRAMES = 8
RATE_LOW, RATE_HIGH = 0.5, 1.5

_STAMP = struct.Struct("<4sIQ")  # magic, ring slot, frame counter (pattern.h)


def webcam_formats(fmt):
    """Like most webcams: YUY2 and MJPG only, several rates for one size,
    1080p at 30 only in MJPG, rates that are not whole numbers."""
    return [
        fmt("YUY2", 160, 120, 30),
        fmt("YUY2", 160, 120, 10),
        fmt("YUY2", 320, 240, 15, 2),
        fmt("YUY2", 1920, 1080, 5),
        fmt("MJPG", 1920, 1080, 30),
        fmt("MJPG", 640, 480, 30000, 1001),
    ]


def nv12_first_formats(fmt):
    return [fmt("NV12", 64, 48, 30), fmt("I420", 64, 48, 15), fmt("YUY2", 64, 48, 30), fmt("NV12", 32, 24, 0, 0)]


@pytest.fixture
def open_camera(describe, camera):
    cam = lumora.Cam()

    def open_with(formats, **more) -> lumora.Cam:
        describe(camera("Modes", formats, **more))
        assert cam.OpenDevice(0) == (1,)
        return cam

    return open_with


def as_tuple(native: lumora.Cam.NativeFormat) -> tuple:
    return (native.pixelFormat, native.width, native.height, native.rateNumerator, native.rateDenominator)


def described(formats) -> list[tuple]:
    return [(f["pixelFormat"], f["width"], f["height"], *f["frameRate"]) for f in formats]


def read(cam: lumora.Cam) -> lumora.Cam.Frame:
    frame = cam.readFrame(timeoutMs=FRAME_DEADLINE_MS)
    assert frame is not None
    return frame


@pytest.mark.parametrize("formats", [webcam_formats, nv12_first_formats])
def test_lists_every_native_format_in_order_with_exact_rates(open_camera, fmt, formats):
    offered = formats(fmt)
    cam = open_camera(offered)
    listed = cam.nativeFormats()
    assert [as_tuple(n) for n in listed] == described(offered)
    # The original listing agrees, mode for mode, with the rate cut to whole frames.
    for index, native in enumerate(listed):
        code, width, height, fps = cam.getCameraProperties(index)
        assert (code.rstrip("\0"), width, height) == (native.pixelFormat, native.width, native.height)
        assert fps == (native.rateNumerator // native.rateDenominator if native.rateDenominator else 0)
    assert cam.getCameraProperties(len(listed)) == (None, None, None, None)


def test_rates_stay_exact_and_an_unknown_rate_is_none(open_camera, fmt):
    cam = open_camera([fmt("YUY2", 64, 48, 15, 2), fmt("YUY2", 64, 48, 30000, 1001), fmt("YUY2", 32, 24, 7, 0)])
    seven_and_a_half, ntsc, unknown = cam.nativeFormats()
    assert seven_and_a_half.fps == 7.5
    assert ntsc.fps == 30000 / 1001
    assert unknown.fps is None
    assert "7/0" not in repr(unknown) and "unknown rate" in repr(unknown)
    assert seven_and_a_half == cam.nativeFormats()[0] and seven_and_a_half != ntsc


@pytest.mark.parametrize("index", range(6))
def test_selects_each_mode_and_frames_arrive_in_it(open_camera, fmt, index):
    offered = webcam_formats(fmt)
    cam = open_camera(offered, pacing="unpaced")
    cam.selectFormat(index)
    wanted = described(offered)[index]
    assert as_tuple(cam.currentFormat()) == wanted
    frame = read(cam)
    assert (frame.pixelFormat, frame.width, frame.height) == wanted[:3]
    array = numpy.asarray(frame)
    layout = lumora.Cam.pixelFormat(frame.pixelFormat)
    expected = layout.shape(frame.width, frame.height)
    assert array.shape == (expected if expected is not None else (frame.size,))


@pytest.mark.parametrize("pixel_format, shape", [("NV12", (72, 64)), ("I420", (72, 64)), ("YUY2", (48, 64, 2))])
def test_nv12_first_camera_streams_every_layout(open_camera, fmt, pixel_format, shape):
    offered = nv12_first_formats(fmt)
    cam = open_camera(offered, pacing="unpaced")
    assert read(cam).pixelFormat == "NV12"  # opened in its first type
    cam.selectFormat(next(i for i, f in enumerate(offered) if f["pixelFormat"] == pixel_format))
    frame = read(cam)
    assert (frame.pixelFormat, numpy.asarray(frame).shape) == (pixel_format, shape)


def measured_rate(cam: lumora.Cam) -> float:
    # The stamp counts the frames due since the start, so frames skipped on
    # a busy machine show as gaps and do not slow the measurement.
    frames = [read(cam) for _ in range(RATE_FRAMES)]
    counters = [_STAMP.unpack_from(memoryview(f).cast("B"))[2] for f in frames]
    return (counters[-1] - counters[0]) / (frames[-1].timestamp - frames[0].timestamp)


def test_two_rates_of_one_size_deliver_their_own_rate(open_camera, fmt):
    cam = open_camera(webcam_formats(fmt))  # paced at the chosen rate
    for index, rate in ((0, 30), (1, 10), (0, 30)):
        cam.selectFormat(index)
        assert RATE_LOW * rate <= measured_rate(cam) <= RATE_HIGH * rate


def test_a_refused_mode_leaves_the_camera_streaming_as_it_was(open_camera, describe, camera, fmt):
    offered = webcam_formats(fmt)
    cam = open_camera(offered, pacing="unpaced")
    cam.selectFormat(1)
    before = cam.currentFormat()
    describe(camera("Modes", offered, pacing="unpaced"), faults=[{"call": "SetCurrentMediaType", "nth": 1}])
    lumora.DeviceManager().getDeviceCount()  # a listing arms the fault
    with pytest.raises(RuntimeError) as refused:
        cam.selectFormat(4)
    message = str(refused.value)
    assert message.startswith("selectFormat: the camera refused native format 4 (MJPG 1920x1080 at 30/1 fps)")
    assert "SetCurrentMediaType failed with 0x80004005" in message
    assert message.endswith("it goes on in its previous format")
    assert cam.currentFormat() == before
    frame = read(cam)
    assert (frame.pixelFormat, frame.width, frame.height) == ("YUY2", 160, 120)


def test_a_mode_refused_with_no_way_back_stops_the_camera_until_the_next_choice(open_camera, describe, camera, fmt):
    offered = webcam_formats(fmt)
    cam = open_camera(offered, pacing="unpaced")
    describe(camera("Modes", offered, pacing="unpaced"), faults=[{"call": "SetCurrentMediaType", "nth": 0}])
    lumora.DeviceManager().getDeviceCount()
    with pytest.raises(RuntimeError, match="could not be restored either, so it is stopped"):
        cam.selectFormat(2)
    assert cam.readFrame(timeoutMs=200) is None
    describe(camera("Modes", offered, pacing="unpaced"))
    lumora.DeviceManager().getDeviceCount()  # the changed description clears the fault
    cam.selectFormat(2)
    assert read(cam).width == 320


@pytest.mark.parametrize("index", [6, 2**32 - 1])
def test_an_index_past_the_list_is_an_index_error_and_changes_nothing(open_camera, fmt, index):
    cam = open_camera(webcam_formats(fmt), pacing="unpaced")
    before = cam.currentFormat()
    with pytest.raises(IndexError, match=rf"no native format {index}; it lists 6 \(0 to 5\)"):
        cam.selectFormat(index)
    assert cam.currentFormat() == before
    assert read(cam).sequence >= 0


@pytest.mark.parametrize("bad", [-1, 1.0, "0", None])
def test_a_bad_index_is_refused_before_anything_runs(bad):
    with pytest.raises(TypeError):
        lumora.Cam().selectFormat(bad)


@pytest.mark.parametrize("call", ["nativeFormats", "currentFormat", "selectFormat"])
def test_without_an_open_camera_the_mode_methods_raise(describe, camera, call):
    describe(camera("Closed"))
    arguments = (0,) if call == "selectFormat" else ()
    with pytest.raises(RuntimeError, match=rf"^{call}: no camera is open; call OpenDevice first$"):
        getattr(lumora.Cam(), call)(*arguments)


def test_the_original_set_format_goes_on_from_a_selected_mode(open_camera, fmt):
    cam = open_camera([fmt("YUY2", 64, 48), fmt("YUY2", 32, 24), fmt("UYVY", 64, 48)], pacing="unpaced")
    cam.selectFormat(1)
    # A text setFormat does not name keeps the selected pixel format.
    assert cam.setFormat(64, 48, "YUY2") == (True,)
    assert as_tuple(cam.currentFormat()) == ("YUY2", 64, 48, 30, 1)
    assert cam.setFormat(64, 48, "UYVY") == (True,)
    assert read(cam).pixelFormat == "UYVY"
