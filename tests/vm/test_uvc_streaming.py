"""lumora on real uvcvideo cameras that the emulator (uvcemu) plays, in the VM:
listing, formats and frames."""

from __future__ import annotations

import re
import subprocess
import time

import lumora
import pytest

from uvc_frames import EMULATOR_NAME, check_raw, frames, listed_modes
from uvcemu import pictures

DESK, MJPEG = 0, 1
CLASS_TAIL = r"#\{65E8773D-8F56-11D0-A3B9-00A0C9223196\}\\GLOBAL"


def test_lists_both_cameras_with_usb_ids_and_no_metadata_node(uvc):
    manager = lumora.DeviceManager()
    # Four nodes: each camera has a metadata node, which is not listed.
    assert manager.getDeviceCount() == (True, 2)
    for index, port in enumerate(uvc.ports):
        ok, name, vid, pid, path, _spare = manager.getDeviceInfo(index)
        description = uvc.descriptions[index]
        assert (ok, name) == (True, description["product"])
        assert (vid, pid) == uvc.ids(index)
        assert re.fullmatch(rf"\\\\\?\\USB#VID_{vid}&PID_{pid}&MI_00#VHCI_HCD\.0-{port + 1}&0"
                            + CLASS_TAIL, path), path
    assert manager.getDeviceInfo(2) == (False,)


def test_lists_formats_in_table_order(uvc, desk):
    listed = []
    while (props := desk.getCameraProperties(len(listed)))[0] is not None:
        text, width, height, fps = props
        listed.append((text.split("\0")[0], width, height, fps))
    assert listed == listed_modes(uvc.descriptions[DESK])


def test_opens_at_the_current_format(uvc):
    subprocess.run(["v4l2-ctl", "-d", uvc.node(DESK), "-v",
                    "width=160,height=120,pixelformat=YUYV"], check=True)
    camera = lumora.Cam()
    assert camera.OpenDevice(DESK) == (1,)
    try:
        assert camera.getFormat() == (True, 160, 120)
        for (width, height, _text, size, _), data in frames(camera, 3):
            assert (width, height, size) == (160, 120, 160 * 120 * 2)
            if data is not None:
                check_raw(data, "YUY2", 160, 120)
    finally:
        camera.closeDevice()


@pytest.mark.parametrize("width, height", [(320, 240), (160, 120)])
@pytest.mark.parametrize("pixel_format, bytes_per_pixel", [("UYVY", 2), ("Y8", 1)])
def test_set_format_streams_that_format(uvc, desk, pixel_format, bytes_per_pixel, width, height):
    assert desk.setFormat(width, height, pixel_format) == (True,)
    assert desk.getFormat() == (True, width, height)
    counters = []
    for (got_width, got_height, text, size, _), data in frames(desk, 5):
        assert (got_width, got_height, size) == (width, height, width * height * bytes_per_pixel)
        assert text.split("\0")[0] == pixel_format
        if data is not None:
            counters.append(check_raw(data, EMULATOR_NAME[pixel_format], width, height))
    assert counters == sorted(counters)
    committed = uvc.state(DESK)["committed"]
    formats = [f["format"] for f in uvc.descriptions[DESK]["formats"]]
    assert formats[committed["format"] - 1] == EMULATOR_NAME[pixel_format]


# A program that works on each frame for several frame periods.
HOLD_S = 0.3
HELD_READS = 8


def test_held_frames_come_whole_and_newest_while_the_stream_goes_on(uvc, desk):
    # While the program holds a frame, the engine keeps only the newest one
    # that arrives, in its driver buffer, dequeued; the driver keeps filling
    # the others. Each frame taken is whole (every byte as the camera sent it)
    # and the newest, and the stream never stalls for want of buffers.
    assert desk.setFormat(320, 240, "UYVY") == (True,)
    frame = desk.readFrame(timeoutMs=10000)
    assert frame is not None
    last = check_raw(bytes(memoryview(frame)), "UYVY", 320, 240)
    held = []
    for _ in range(HELD_READS):
        time.sleep(HOLD_S)
        frame = desk.readFrame(timeoutMs=10000)
        assert frame is not None
        data = bytes(memoryview(frame))
        counter = check_raw(data, "UYVY", 320, 240)
        assert counter > last
        held.append((frame, data))
        last = counter
    counters = [check_raw(data, "UYVY", 320, 240) for _frame, data in held]
    # Frames that came during the holds were skipped, not queued.
    assert counters[-1] - counters[0] > len(counters) - 1
    for frame, data in held:
        assert bytes(memoryview(frame)) == data


def test_set_format_refuses_what_the_camera_lacks(uvc, desk):
    before = desk.getFormat()
    assert desk.setFormat(640, 480, "UYVY") == (False,)
    assert desk.getFormat() == before


def test_camera_at_mjpeg_streams_jpeg_pictures(uvc):
    import simplejpeg

    sent = [pictures.jpeg_frame(p, 0, i)
            for i, p in enumerate(pictures.jpeg_pictures(320, 240, uvc.descriptions[MJPEG]["pictures"]))]
    camera = lumora.Cam()
    assert camera.OpenDevice(MJPEG) == (1,)
    try:
        assert camera.getFormat() == (True, 320, 240)
        sizes = set()
        for (width, height, _text, size, _), data in frames(camera, 8):
            assert (width, height) == (320, 240)
            assert size in {len(s) for s in sent}
            sizes.add(size)
            if data is not None:
                pictures.verify_jpeg(data)
                assert simplejpeg.decode_jpeg(data).shape == (240, 320, 3)
        # The pictures differ in length, and the frames show it.
        assert len(sizes) > 1
    finally:
        camera.closeDevice()


def test_camera_at_mjpeg_hands_frames_over_decoded(uvc):
    # Decoded straight from the kept V4L2 buffer: each frame is one of the
    # pictures the camera sends, as libjpeg-turbo decodes it elsewhere.
    import numpy
    import simplejpeg

    sent = [simplejpeg.decode_jpeg(p, colorspace="BGR")
            for p in pictures.jpeg_pictures(320, 240, uvc.descriptions[MJPEG]["pictures"])]
    camera = lumora.Cam()
    assert camera.OpenDevice(MJPEG) == (1,)
    try:
        for _ in range(4):
            frame = camera.readFrame(timeoutMs=10000, convert="bgr")
            assert frame is not None
            image = numpy.asarray(frame)
            assert (frame.pixelFormat, image.shape, frame.size) == ("BGR", (240, 320, 3), 240 * 320 * 3)
            assert min(numpy.abs(image.astype(int) - s).mean() for s in sent) < 1
        grey = camera.readFrame(timeoutMs=10000, convert="GREY")
        assert (grey.pixelFormat, numpy.asarray(grey).shape) == ("Y8", (240, 320))
    finally:
        camera.closeDevice()
