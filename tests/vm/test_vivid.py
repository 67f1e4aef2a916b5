"""The Python API end to end on a real V4L2 driver (vivid), inside the VM."""

from __future__ import annotations

import json
import re
import time

import lumora
import numpy
import pytest

from conftest import (
    FRAME_DEADLINE_S,
    NODE,
    harness_vivid_options,
    next_frame,
    reload_vivid,
    v4l2_ctl,
)

pytestmark = pytest.mark.usefixtures("vivid_loaded")

VIVID_PATH = r"\\?\PLATFORM#VIVID-000#VIDEO0#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\GLOBAL"


def test_lists_vivid_without_usb_ids(vivid_at_test_rate):
    manager = lumora.DeviceManager()
    assert manager.getDeviceCount() == (True, 1)
    ok, name, vid, pid, path, _spare = manager.getDeviceInfo(0)
    assert (ok, name, vid, pid, path) == (True, "vivid", "", "", VIVID_PATH)
    assert manager.getDeviceInfo(1) == (False,)


def test_lists_two_devices_in_node_order():
    try:
        reload_vivid("n_devs=2 node_types=0x1,0x1 num_inputs=1,1 input_types=0,0")
        manager = lumora.DeviceManager()
        assert manager.getDeviceCount() == (True, 2)
        paths = [manager.getDeviceInfo(i)[4] for i in range(2)]
        assert paths == [VIVID_PATH, VIVID_PATH.replace("VIVID-000#VIDEO0", "VIVID-001#VIDEO1")]
        assert manager.getDeviceInfo(2) == (False,)
    finally:
        reload_vivid(harness_vivid_options())


def test_real_cameras_follow_virtual_ones(vivid_at_test_rate, monkeypatch):
    virtual = {"cameras": [{"name": "Virtual", "vendorId": "046D", "productId": "0825",
                            "formats": [{"pixelFormat": "UYVY", "width": 640, "height": 480,
                                         "frameRate": [30, 1]}]}]}
    monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", json.dumps(virtual))
    manager = lumora.DeviceManager()
    assert manager.getDeviceCount() == (True, 2)
    assert manager.getDeviceInfo(0)[1:4] == ("Virtual", "046D", "0825")
    assert manager.getDeviceInfo(1)[1:5] == ("vivid", "", "", VIVID_PATH)


def test_opens_at_the_current_format(cam):
    assert cam.getFormat() == (True, 640, 360)
    width, height, _text, size, code = next_frame(cam)
    assert (width, height, size, code) == (640, 360, 640 * 360 * 2, 1)


@pytest.mark.parametrize(
    "width, height, pixel_format, size",
    [
        (640, 480, "UYVY", 640 * 480 * 2),
        (640, 480, "Y8", 640 * 480),
        (320, 180, "Y8", 320 * 180),
        (320, 180, "UYVY", 320 * 180 * 2),
    ],
)
def test_set_format_delivers_frames_of_its_size(cam, width, height, pixel_format, size):
    assert cam.setFormat(width, height, pixel_format) == (True,)
    assert cam.getFormat() == (True, width, height)
    got_width, got_height, text, got_size, code = next_frame(cam)
    assert (got_width, got_height, got_size, code) == (width, height, size, 1)
    assert text.startswith(pixel_format + "\0")
    current = v4l2_ctl("--get-fmt-video")
    assert f"Width/Height      : {width}/{height}" in current


def text_of(v4l2_name: str) -> str:
    """What lumora names a V4L2 format: the table's text, else its own four
    characters; a big-endian variant (v4l2-ctl adds "-BE") is not characters."""
    for known in lumora.Cam.pixelFormats():
        if known.v4l2Code and known.v4l2Code.to_bytes(4, "little").decode("latin-1") == v4l2_name:
            return known.fourcc
    return "????" if v4l2_name.endswith("-BE") else v4l2_name.rstrip()


def driver_modes(node: str = NODE) -> list[tuple[str, int, int, float]]:
    """(text, width, height, fps) of every mode of `node`, as v4l2-ctl lists them."""
    modes = []
    text = size = None
    for line in v4l2_ctl("--list-formats-ext", node=node).splitlines():
        if m := re.search(r"\[\d+\]: '([^']*)'", line):
            text = text_of(m.group(1))
        elif m := re.search(r"Size: Discrete (\d+)x(\d+)", line):
            size = (int(m.group(1)), int(m.group(2)))
        elif m := re.search(r"\(([\d.]+) fps\)", line):
            modes.append((text, *size, float(m.group(1))))
    return modes


def test_native_formats_match_the_driver_mode_for_mode_table_formats_first(cam):
    listed = []
    while (props := cam.getCameraProperties(len(listed)))[0] is not None:
        text, width, height, fps = props
        listed.append((text.split("\0")[0], width, height, fps))
    driver = driver_modes()
    # Every mode, none skipped: the listing no longer ends at the first
    # format outside the table.
    assert sorted(listed) == sorted((text, w, h, int(fps)) for text, w, h, fps in driver)
    natives = cam.nativeFormats()
    assert [(n.pixelFormat, n.width, n.height) for n in natives] == [entry[:3] for entry in listed]
    assert sorted((n.pixelFormat, n.width, n.height, round(n.fps, 3)) for n in natives) == sorted(driver)
    order = [known.fourcc for known in lumora.Cam.pixelFormats()]
    positions = [order.index(text) if text in order else len(order) for text, *_ in listed]
    assert positions == sorted(positions)
    assert listed[0] == ("UYVY", 320, 180, 60)


@pytest.mark.parametrize("pixel_format, shape", [("NV12", (540, 640)), ("I420", (540, 640)), ("YUY2", (360, 640, 2))])
def test_selects_a_mode_at_its_exact_rate_and_frames_come_in_it(cam, pixel_format, shape):
    natives = cam.nativeFormats()
    index = next(i for i, n in enumerate(natives)
                 if (n.pixelFormat, n.width, n.height, n.rateNumerator, n.rateDenominator)
                 == (pixel_format, 640, 360, 25, 2))  # 12.5 fps: no whole number
    cam.selectFormat(index)
    assert cam.currentFormat() == natives[index]
    assert "Frames per second: 12.500 (25/2)" in v4l2_ctl("--get-parm")
    frame = cam.readFrame(timeoutMs=10000)
    assert frame is not None
    assert (frame.pixelFormat, frame.width, frame.height) == (pixel_format, 640, 360)
    assert numpy.asarray(frame).shape == shape


def test_capture_times_are_the_drivers_monotonic_stamps(cam):
    # Stamped as each frame's exposure starts, so before its arrival (vivid's
    # default, the end of the frame, is a nominal time that may lie after it).
    v4l2_ctl("-c", "timestamp_source=1")
    try:
        frames = [cam.readFrame(timeoutMs=10000) for _ in range(6)]
    finally:
        v4l2_ctl("-c", "timestamp_source=0")
    assert all(frame is not None for frame in frames)
    frames = frames[1:]  # the first may have been stamped before the switch
    assert {frame.captureTimeSource for frame in frames} == {"device"}
    for frame in frames:
        # On the clock of time.monotonic(): moments before the frame arrived,
        # not a boot or an epoch away.
        assert frame.captureTime <= frame.timestamp
        assert frame.timestamp - frame.captureTime < FRAME_DEADLINE_S
    captured = [frame.captureTime for frame in frames]
    assert captured == sorted(set(captured))


@pytest.mark.parametrize(
    "control, minimum, maximum, default, writable",
    [(0, 0, 255, 128, True), (1, 0, 255, 128, True), (3, 0, 255, 128, True),
     (2, -128, 128, 0, False)],
    ids=["brightness", "contrast", "saturation", "hue"],
)
def test_image_controls_have_their_real_ranges(cam, control, minimum, maximum, default, writable):
    prop = lumora.UVCProp()
    result = cam.getUVCControl(control, prop)
    assert result[0] == "Ok"
    _, cid, lo, hi, cur, step, dflt, automan = result
    assert (cid, lo, hi, step, dflt, automan) == (control, minimum, maximum, 1, default, 2)
    value = maximum - 3
    expected = lumora.Result.Ok if writable else lumora.Result.NoPropertyValueSet
    assert cam.setUVCControl(control, value, False) == (expected,)
    assert cam.getUVCControl(control, prop)[4] == (value if writable else cur)


def test_gain_write_switches_its_automatic_partner_off(cam):
    prop = lumora.UVCProp()
    assert cam.getUVCControl(9, prop)[0] == "Ok"
    assert prop.automan == 1  # vivid starts with automatic gain
    assert cam.setUVCControl(9, 42, False) == (lumora.Result.Ok,)
    assert cam.getUVCControl(9, prop)[0] == "Ok"
    assert (prop.cur, prop.automan) == (42, 2)
    assert "gain_automatic: 0" in v4l2_ctl("-C", "gain_automatic")


@pytest.mark.parametrize("control", [4, 7, 18], ids=["sharpness", "white_balance", "exposure"])
def test_controls_vivid_lacks_are_refused(cam, control):
    assert cam.getUVCControl(control, lumora.UVCProp())[0] == "Others"
    assert cam.setUVCControl(control, 1, False) == (lumora.Result.NoPropertyValueSet,)


def test_unplug_while_streaming_ends_in_timeouts(cam):
    try:
        assert cam.setFormat(320, 180, "UYVY") == (True,)
        next_frame(cam)
        v4l2_ctl("-c", "disconnect=1")
        # Frames already handed over may still show; then only failures come.
        deadline = time.monotonic() + FRAME_DEADLINE_S
        failures = 0
        while failures < 10:
            assert time.monotonic() < deadline, "frames kept coming after the unplug"
            code = cam.getframe()[4]
            failures = failures + 1 if code != 1 else 0
        assert cam.getframe()[:4] == (None, None, None, None)
        assert cam.closeDevice() == (True,)
    finally:
        lumora.Cam().closeDevice()
        reload_vivid(harness_vivid_options())
