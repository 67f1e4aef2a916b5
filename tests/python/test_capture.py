"""Opening a camera, taking frames, formats and closing, end to end through
the Python API on virtual cameras."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import textwrap
import time

import pytest

import lumora

CAMERA_NOT_OPENED = 4294967289  # 2**32 - 7
INVALID_DEVICE_INDEX = 4294967288  # 2**32 - 8
TIMEOUT_ERROR = -17
OTHERS = -255


def next_frame(cam: lumora.Cam, attempts: int = 100) -> tuple:
    """getframe, asked again while its 100 ms wait runs out: on a loaded
    machine the next frame can take longer."""
    frame = cam.getframe()
    while frame[4] == OTHERS and attempts > 0:
        frame = cam.getframe()
        attempts -= 1
    return frame


def run_fresh(code: str, cameras: list[dict] | None = None) -> subprocess.CompletedProcess:
    """Runs `code` in a new interpreter: module state as at load."""
    env = dict(os.environ)
    env.pop("LUMORA_VIRTUAL_CAMERAS", None)
    if cameras is not None:
        env["LUMORA_VIRTUAL_CAMERAS"] = json.dumps({"cameras": cameras})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )


def test_open_set_format_take_frames_and_close(describe, camera, fmt):
    describe(camera("A", [fmt("YUY2", 640, 480), fmt("UYVY", 640, 480), fmt("Y8", 320, 240)]))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert cam.getFormat() == (True, 640, 480)

    assert cam.setFormat(640, 480, "UYVY") == (True,)
    assert next_frame(cam) == (640, 480, "UYVY\0", 640 * 480 * 2, 1)

    assert cam.setFormat(320, 240, "Y8") == (True,)
    assert next_frame(cam) == (320, 240, "Y8\0\0\0", 320 * 240, 1)

    assert cam.closeDevice() == (True,)
    assert cam.getFormat() == (None, None)
    assert cam.getframe()[4] in (OTHERS, TIMEOUT_ERROR)


def test_frames_of_a_format_the_table_does_not_name_have_no_pixel_format(describe, camera, fmt):
    describe(camera("A", [fmt("YUY2", 320, 240)]))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert next_frame(cam) == (320, 240, "\0" * 5, 320 * 240 * 2, 1)


def test_refused_format_leaves_the_camera_open_but_not_streaming(describe, camera, fmt):
    describe(camera("A", [fmt("UYVY", 640, 480)]))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert cam.setFormat(1280, 720, "UYVY") == (False,)
    assert cam.getframe()[4] in (OTHERS, TIMEOUT_ERROR)
    # Still open: a format the camera offers brings the stream back.
    assert cam.setFormat(640, 480, "UYVY") == (True,)
    assert next_frame(cam)[4] == 1


def test_lists_every_native_format(describe, camera, fmt):
    # NV12 once ended the listing, hiding the UYVY type after it.
    describe(
        camera(
            "A",
            [fmt("MJPG", 1920, 1080), fmt("Y8", 320, 240, 15, 2), fmt("NV12", 640, 480), fmt("UYVY", 640, 480)],
        )
    )
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    listed = []
    index = 0
    while (properties := cam.getCameraProperties(index))[0] is not None:
        listed.append(properties)
        index += 1
    assert listed == [
        ("MJPG\0", 1920, 1080, 30),
        ("Y8\0\0\0", 320, 240, 7),
        ("NV12\0", 640, 480, 30),
        ("UYVY\0", 640, 480, 30),
    ]
    assert cam.getCameraProperties(4) == (None, None, None, None)


def test_no_frame_within_the_wait_reports_others(describe, camera, fmt):
    # One frame every ten seconds: the 100 ms wait runs out.
    describe(camera("Slow", [fmt("UYVY", 320, 240, 1, 10)]))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert next_frame(cam)[4] == 1  # the first frame comes at once
    assert cam.getframe() == (None, None, None, None, OTHERS)


@pytest.mark.parametrize("index", [1, 2**32 - 1])
def test_index_past_the_devices_is_refused(describe, index, camera, fmt):
    describe(camera("A", [fmt("UYVY", 320, 240)]))
    assert lumora.Cam().OpenDevice(index) == (INVALID_DEVICE_INDEX,)


def test_every_cam_drives_the_one_camera(describe, camera, fmt):
    describe(camera("A", [fmt("UYVY", 320, 240)]), camera("B", [fmt("UYVY", 640, 480)]))
    first = lumora.Cam()
    assert first.OpenDevice(0) == (1,)
    del first
    second = lumora.Cam()
    assert second.getFormat() == (True, 320, 240)
    # Another index while one camera is open reports Ok and keeps that camera.
    assert second.OpenDevice(1) == (1,)
    assert second.getFormat() == (True, 320, 240)
    assert second.closeDevice() == (True,)
    assert second.OpenDevice(1) == (1,)
    assert second.getFormat() == (True, 640, 480)


def test_camera_that_does_not_open_is_reported_not_opened(describe, camera, fmt):
    # The enumerator's record is right; the media source refuses to activate.
    describe(camera("A", [fmt("UYVY", 320, 240)]), faults=[{"call": "ActivateObject", "nth": 0}])
    assert lumora.Cam().OpenDevice(0) == (CAMERA_NOT_OPENED,)
    assert lumora.Cam().getFormat() == (None, None)


@pytest.mark.parametrize(
    "call, message",
    [
        ("SetUINT32", "SetUINT32 Failed\n"),
        ("SetUnknown", "CInit::SetUnknown failed\r\n"),
        ("MFCreateSourceReaderFromMediaSource", "CInit::MFCreateSourceReaderFromMediaSource failed\r\n"),
        ("ReadSample", "stream on is getting failed\r\n"),
    ],
)
def test_camera_whose_capture_cannot_start_is_closed_and_reported_not_opened(
    describe, debug_channel, call, message, camera, fmt
):
    describe(camera("A", [fmt("UYVY", 320, 240)]), faults=[{"call": call}])
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (CAMERA_NOT_OPENED,)
    messages = debug_channel.messages()
    assert message in messages
    # What the call opened is closed again, after the close operation's
    # first line, as every close begins.
    assert messages.index(" Starting of CloseDevice \n") > messages.index(message)
    assert messages.index("CloseDevice ++ \n") < messages.index(" Starting of CloseDevice \n")
    assert " CloseDevices:: m_videoSource\n" in messages
    assert cam.getFormat() == (None, None)
    assert cam.getframe()[4] != 1
    # The fault was a one-off: the next open streams.
    assert cam.OpenDevice(0) == (1,)
    assert next_frame(cam)[4] == 1


# CloseDevice's own lines for a camera that was selected but never streamed.
_CAMERA_CLOSE_LINES = [
    " Starting of CloseDevice \n",
    " deinitCapture 2\n",
    " CloseDevices:: m_videoSource\n",
    " CloseDevices:: source_reader_mutex - lock\n",
    " CloseDevices:: m_videoSourceReader3 \n",
    " CloseDevices:: source_reader_mutex - unlock\n",
    " CloseDevices:: callback = NULL\n",
]


@pytest.mark.parametrize(
    "closes, close_operation",
    [
        # The open state reported closed: the close operation stops at its first line.
        (2, ["CloseDevice ++ \n"]),
        # Closed once, the open state kept at Ok: the close operation asks the camera.
        (1, ["CloseDevice ++ \n", "CloseDevice :: is_opened == Result::Ok \n", "isOpened ++\n"]),
    ],
    ids=["reported closed", "closed, open state kept"],
)
def test_open_whose_stream_cannot_start_closes_as_every_close_does(
    describe, debug_channel, camera, fmt, closes, close_operation
):
    described = camera("A", [fmt("UYVY", 320, 240)])
    describe(described)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    for _ in range(closes):
        assert cam.closeDevice() == (True,)
    describe(described, faults=[{"call": "ReadSample"}])
    debug_channel.clear()
    assert cam.OpenDevice(0) == (CAMERA_NOT_OPENED,)
    messages = debug_channel.messages()
    # After the failure and OpenDevice's own question: the close operation's
    # lines first, then the camera's, and nothing else.
    after = messages[messages.index("stream on is getting failed\r\n") + 1 :]
    assert after == ["isOpened ++\n", *close_operation, *_CAMERA_CLOSE_LINES]
    # Reported closed now: the next close writes its first line only.
    debug_channel.clear()
    assert cam.closeDevice() == (True,)
    assert debug_channel.messages() == ["CloseDevice ++ \n"]


def test_first_getframe_after_a_format_change_waits_for_the_new_run(describe, camera, fmt):
    describe(camera("A", [fmt("UYVY", 320, 240), fmt("Y8", 160, 120)]))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    # A frame of the first run arrives and signals while nobody takes it.
    time.sleep(0.3)
    assert cam.setFormat(160, 120, "Y8") == (True,)
    frame = next_frame(cam)
    assert frame[4] == 1
    assert frame[:2] == (160, 120)


def _restart_that_cannot_stream(cam, describe, described):
    # The format is taken, but the new run's first sample request is refused.
    describe(described, faults=[{"call": "ReadSample", "nth": 0}])
    lumora.DeviceManager().getDeviceCount()  # arms the fault, if the camera has not yet
    return cam.setFormat(160, 120, "Y8") == (False,)


@pytest.mark.parametrize(
    "stop",
    [
        lambda cam, describe, described: cam.closeDevice() == (True,),
        lambda cam, describe, described: cam.setFormat(1280, 720, "UYVY") == (False,),
        _restart_that_cannot_stream,
    ],
    ids=["closeDevice", "refused format change", "restart that cannot stream"],
)
def test_signal_pending_where_nothing_streams_answers_timeout_error(describe, debug_channel, camera, fmt, stop):
    described = camera("A", [fmt("UYVY", 320, 240), fmt("Y8", 160, 120)])
    describe(described)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    # No frame is held for getframe after readFrame, so the next frame to
    # arrive signals, while nobody takes it.
    assert cam.readFrame(2000) is not None
    time.sleep(0.3)
    assert stop(cam, describe, described)
    debug_channel.clear()
    assert cam.getframe() == (None, None, None, None, TIMEOUT_ERROR)
    assert "Devices::getframe failed WAIT_TIMEOUT \n" not in debug_channel.messages()
    # The signal is used up: the next call waits to its end.
    assert cam.getframe() == (None, None, None, None, OTHERS)


def test_open_writes_its_console_lines(describe, console, camera, fmt):
    describe(camera("A", [fmt("UYVY", 320, 240)]))
    assert lumora.Cam().OpenDevice(0) == (1,)
    assert console.read() == (
        "Open DevicesOstra-Open Devices:is_init == Result::NotInitialized\n"
        "Ostra-Open Devices:if (!(enumerate->isValidIndex(deviceIndex))) \n"
        "Ostra-Open enumerate->getDevNodeNumber(&cDeviceNum); \n"
        "Ostra-Open Devices:if(enumerate->getDeviceInfo(deviceIndex, &info) before \n"
        "Ostra-Open Devices:if (cam) before \n"
        "Ostra-Open Devices:if (!cam->isOpened())  before \n"
        "Ostra-OpenResult::Ok;  before \n"
    )


def test_close_state_machine_on_the_debugger_channel(describe, debug_channel, camera, fmt):
    describe(camera("A", [fmt("UYVY", 320, 240)]))
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    debug_channel.clear()
    assert cam.closeDevice() == (True,)
    assert debug_channel.messages()[:4] == [
        "CloseDevice ++ \n",
        "CloseDevice :: is_opened == Result::Ok \n",
        "isOpened ++\n",
        " Starting of CloseDevice \n",
    ]
    debug_channel.clear()
    assert cam.closeDevice() == (True,)
    assert debug_channel.messages() == [
        "CloseDevice ++ \n",
        "CloseDevice :: is_opened == Result::Ok \n",
        "isOpened ++\n",
    ]
    debug_channel.clear()
    assert cam.closeDevice() == (True,)
    assert debug_channel.messages() == ["CloseDevice ++ \n"]


def test_operations_before_any_open():
    result = run_fresh(
        """
        import lumora
        cam = lumora.Cam()
        print("results", repr(cam.getframe()), repr(cam.getFormat()), repr(cam.getCameraProperties(0)),
              repr(cam.setFormat(640, 480, "UYVY")), repr(cam.closeDevice()), sep="|")
        """
    )
    assert result.returncode == 0, result.stderr
    # The C runtime's buffer and Python's reach the pipe in an order of their
    # own (msvcrt flushes whole lines, glibc at exit), so the line is found.
    printed = re.search(r"results\|(.*)\n", result.stdout)
    assert printed is not None, result.stdout
    assert printed[1].split("|") == [
        "(None, None, None, None, -17)",
        "(None, None)",
        "(None, None, None, None)",
        "(False,)",
        "(True,)",
    ]


def test_interpreter_exit_while_streaming_is_clean(camera, fmt):
    result = run_fresh(
        """
        import lumora
        cam = lumora.Cam()
        assert cam.OpenDevice(0) == (1,)
        code = -255
        for _ in range(100):
            code = cam.getframe()[4]
            if code != -255:
                break
        assert code == 1
        """,
        cameras=[camera("A", [fmt("UYVY", 640, 480)], pacing="unpaced")],
    )
    assert result.returncode == 0, result.stderr
