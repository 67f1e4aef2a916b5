"""lumora_kit's listing and Camera: finding cameras, opening and closing,
formats, several cameras at once beside the module's own camera."""

from __future__ import annotations

import ctypes
import gc
import signal
import subprocess
import sys
import threading
import time
import warnings
from typing import Any

import numpy as np
import pytest

import lumora
import lumora_kit
from kit_support import camera
from lumora_kit import Camera, CameraNotFoundError, Format, FormatError


def test_lists_cameras_as_dataclasses(two_cameras):
    cameras = lumora_kit.list_cameras()
    assert [(c.index, c.name, c.vid, c.pid) for c in cameras] == [
        (0, "Kit Colour Camera", "046D", "0825"),
        (1, "Kit Mono Camera", "046D", "0825"),
    ]
    assert cameras[1].path == two_cameras[1]["devicePath"].upper()


def test_lists_nothing_without_cameras(describe):
    describe()
    assert lumora_kit.list_cameras() == []


@pytest.mark.parametrize(
    "which, index",
    [(1, 1), ("1", 1), ("Kit Mono Camera", 1), ("kit mono camera", 1), ("PATH1", 1), ("path1-lower", 1)],
)
def test_finds_a_camera_by_index_path_or_name(two_cameras, which, index):
    path = two_cameras[1]["devicePath"]
    which = {"PATH1": path, "path1-lower": path.lower()}.get(which, which) if isinstance(which, str) else which
    assert lumora_kit.find_camera(which).index == index


@pytest.mark.parametrize(
    "which, message",
    [
        (2, "no camera with index 2; cameras present: 0: Kit Colour Camera, 1: Kit Mono Camera"),
        ("Nope", "no camera named 'Nope'; cameras present: 0: Kit Colour Camera, 1: Kit Mono Camera"),
    ],
)
def test_unknown_camera_names_the_cameras_present(two_cameras, which, message):
    with pytest.raises(CameraNotFoundError) as raised:
        Camera(which).open()
    assert str(raised.value) == message


def test_ignored_description_is_a_warning_naming_file_member_and_reason(describe):
    path = describe(camera("Typo", [{"pixelFormat": "YUYV", "width": 64, "height": 48}]))
    with pytest.warns(lumora_kit.VirtualCameraWarning) as caught:
        assert lumora_kit.list_cameras() == []
    (warning,) = caught
    assert str(warning.message).startswith(
        f'virtual cameras ignored: {path}: cameras[0].formats[0].pixelFormat: unknown pixel format "YUYV"'
    )
    assert warning.filename == __file__  # points at the caller
    describe(camera("Fixed"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert [c.name for c in lumora_kit.list_cameras()] == ["Fixed"]


def test_two_cameras_with_one_name_are_named_by_index(describe):
    describe(camera("Twin"), camera("Twin"))
    with pytest.raises(CameraNotFoundError, match=r"2 cameras are named 'Twin' \(indices 0, 1\)"):
        lumora_kit.find_camera("Twin")


def test_opens_on_enter_and_closes_on_exit(two_cameras):
    with Camera("Kit Mono Camera") as cam:
        assert cam.is_open
        assert cam.format.size == (40, 30)
        assert lumora.Cam().getFormat() == (None, None)  # the module's camera is not the kit's
    assert not cam.is_open
    with pytest.raises(lumora_kit.CameraClosedError):
        cam.format


def test_closes_when_the_block_raises(two_cameras):
    with pytest.raises(ZeroDivisionError), Camera(0) as cam:
        1 / 0
    assert not cam.is_open
    with Camera(0) as again:  # the camera was let go of
        assert again.read(timeout=2.0).width == 64


def test_several_cameras_open_at_once(two_cameras):
    with Camera(0) as colour, Camera(1) as mono, Camera(1) as mono_again:
        assert colour.read(timeout=2.0).pixel_format == "YUY2"
        assert mono.read(timeout=2.0).pixel_format == "Y8"
        mono.close()
        assert mono_again.read(timeout=2.0).pixel_format == "Y8"  # the other opening goes on
        assert colour.read(timeout=2.0).width == 64


def test_closed_camera_refuses_calls(two_cameras):
    cam = Camera(0)
    with pytest.raises(lumora_kit.CameraClosedError, match="not open"):
        cam.formats


def test_formats_in_the_cameras_order(two_cameras):
    with Camera(1) as cam:
        assert cam.formats == [Format("Y8", 40, 30, 30), Format("Y16", 40, 30, 15)]
        assert cam.format == Format("Y8", 40, 30, 30)


def test_set_format_switches_size_and_pixel_format(two_cameras):
    with Camera(0) as cam:
        assert cam.set_format(32, 24, "uyvy") == Format("UYVY", 32, 24, 30)
        assert cam.format == Format("UYVY", 32, 24, 30)
        assert cam.read(timeout=2.0).width == 32


@pytest.mark.parametrize(
    "width, height, pixel_format, message",
    [
        (640, 480, "UYVY", "the camera does not offer UYVY 640x480; it offers YUY2 64x48 at 30 fps; "
                           "UYVY 64x48 at 30 fps, 32x24 at 30 fps; Y8 64x48 at 30 fps; MJPG 64x48 at 30 fps"),
        (64, 48, "NV12", "the camera does not offer NV12 64x48; it offers"),
    ],
)  # fmt: skip
def test_set_format_refusal_says_what_is_offered(two_cameras, width, height, pixel_format, message):
    with Camera(0) as cam:
        cam.set_format(64, 48, "UYVY")
        with pytest.raises(FormatError) as raised:
            cam.set_format(width, height, pixel_format)
        assert str(raised.value).startswith(message)
        assert cam.format == Format("UYVY", 64, 48, 30)  # nothing changed


def test_open_failure_is_an_exception(describe):
    describe(camera("Broken"), faults=[{"call": "ActivateObject", "nth": 0}])
    with pytest.raises(lumora_kit.CameraOpenError, match=r"camera 0 \(Broken\) did not open: it could not be activated"):
        Camera(0).open()
    describe()  # clears the fault


def _c_stdout_text(capfd: pytest.CaptureFixture[str]) -> str:
    ctypes.CDLL(None).fflush(None)
    sys.stdout.flush()
    return capfd.readouterr().out


@pytest.mark.parametrize("quiet", [True, False])
def test_a_camera_writes_no_progress_lines_and_leaves_the_modules_on(two_cameras, capfd, quiet):
    _c_stdout_text(capfd)
    with Camera(0, quiet=quiet) as cam:
        cam.formats
        cam.controls["brightness"]
        assert _c_stdout_text(capfd) == ""
        lumora.Cam().getFormat()  # the module's own camera still writes its lines
        assert "Ostra-getFormatWrapper()" in _c_stdout_text(capfd)


def test_reads_frames_as_arrays_without_copy(two_cameras):
    with Camera(0) as cam:
        cam.set_format(64, 48, "UYVY")
        frame = cam.read(timeout=2.0)
        assert (frame.width, frame.height, frame.pixel_format) == (64, 48, "UYVY")
        assert frame.image.shape == (48, 64, 2) and frame.image.dtype.name == "uint8"
        assert frame.size == 64 * 48 * 2
        assert not frame.image.flags.writeable and not frame.image.flags.owndata
        assert frame.to_rgb().shape == (48, 64, 3)
        cam.set_format(64, 48, "Y8")
        grey = cam.read(timeout=2.0)
        assert grey.image.shape == (48, 64) and grey.pixel_format == "Y8"


def test_frames_iterator_counts_up(two_cameras):
    with Camera(1) as cam:
        frames = list(cam.frames(5))
    assert len(frames) == 5
    sequences = [f.sequence for f in frames]
    assert sequences == sorted(set(sequences))
    timestamps = [f.timestamp for f in frames]
    assert timestamps == sorted(timestamps)
    assert all(f.time_source == "device" and f.timestamp <= f.arrival for f in frames)


def test_read_from_an_unplugged_camera_raises(describe):
    describe(camera("Going"))
    with Camera(0) as cam:
        cam.read(2.0)
        describe()
        lumora_kit.list_cameras()  # the listing notices the camera is gone
        with pytest.raises(lumora_kit.CameraDisconnectedError):
            for _ in range(50):
                cam.read(0.1)


@pytest.mark.parametrize("change", ["unplugged", "fault armed"])
def test_a_change_right_after_open_is_seen_without_a_listing(describe, change):
    # The description is rewritten at once after open, before the stream's
    # own watch of the file may be armed; nothing lists the cameras after.
    for _ in range(10):
        going = camera("Going", [{"pixelFormat": "Y8", "width": 16, "height": 16, "frameRate": 100}],
                       pacing="frameRate")
        describe(going)
        with Camera(0) as cam:
            if change == "unplugged":
                describe()
                expected: type[Exception] = lumora_kit.CameraDisconnectedError
            else:
                describe(going, faults=[{"sample": "FailureStatus", "nth": 0}])
                expected = lumora_kit.LumoraError
            with pytest.raises(expected):
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    cam.read(0.5)


def test_read_times_out_with_an_exception(describe):
    describe(camera("Slow", [{"pixelFormat": "Y8", "width": 8, "height": 8, "frameRate": 1}], pacing="frameRate"))
    with Camera(0) as cam:
        cam.read(timeout=5.0)
        with pytest.raises(lumora_kit.FrameTimeoutError, match="no frame from camera 0 within 0.05 s"):
            cam.read(timeout=0.05)


# A kit Camera open across os.fork(): the child's inherited object is closed,
# and the child opens a camera of its own (the parent's is another process's,
# so busy for the child); the parent's streams on.
_FORK_SCRIPT = """
import os, sys, time
from lumora_kit import Camera, CameraClosedError, FrameTimeoutError

cam = Camera(0).open()
cam.read(5.0)
pid = os.fork()
if pid == 0:
    code = 0
    try:
        cam.read(1.0)
        code = 10
    except CameraClosedError as error:
        if "parent process" not in str(error):
            code = 11
    if cam.is_open:
        code = 12
    try:
        with Camera(1) as own:
            own.read(5.0)
            own.controls["brightness"]
    except Exception as error:
        print("child:", repr(error), file=sys.stderr)
        code = 13
    try:
        with Camera(0) as parents:
            parents.read(0.5)
        code = 14
    except FrameTimeoutError:
        pass
    os._exit(code)
deadline = time.monotonic() + 60
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        sys.exit("the child hung")
    time.sleep(0.01)
print("child exit", os.waitstatus_to_exitcode(status))
cam.read(5.0)
cam.close()
"""


def test_forked_child_forgets_the_inherited_camera_and_opens_its_own(describe):
    describe(camera("Forking"), camera("Child's"))
    result = subprocess.run([sys.executable, "-c", _FORK_SCRIPT], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["child exit 0"], result.stderr


# Streams camera 0 of the description in another process until killed or
# told to stop (a line on its standard input).
_STREAMER_SCRIPT = """
import sys
from lumora_kit import Camera
with Camera(0) as cam:
    cam.read(5.0)
    print("streaming", flush=True)
    sys.stdin.readline()
"""


@pytest.mark.parametrize("ends", ["closes", "is killed"])
def test_a_camera_another_process_streams_is_busy_until_it_lets_go(describe, ends):
    describe(camera("Shared", pacing="frameRate"))
    other = subprocess.Popen([sys.executable, "-c", _STREAMER_SCRIPT], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)  # fmt: skip
    try:
        assert other.stdout is not None and other.stdout.readline() == "streaming\n"
        with Camera(0) as cam:
            # As a V4L2 device another program streams: nothing arrives, and a
            # format change is refused as busy.
            with pytest.raises(lumora_kit.FrameTimeoutError):
                cam.read(0.5)
            with pytest.raises(FormatError, match=r"0x800700AA \(the device is busy"):
                cam.set_format(64, 48, "Y8")
        if ends == "closes":
            other.communicate("\n", timeout=60)
        else:
            other.kill()
            other.wait(60)
        with Camera(0) as cam:
            assert cam.read(5.0).image.size
            cam.set_format(64, 48, "Y8")
            assert cam.read(5.0).pixel_format == "Y8"
    finally:
        other.kill()
        other.wait(60)


# The usual background reader, a daemon thread reading and converting, still
# at work when the program ends: the process ends with its own exit code.
_DAEMON_READER_SCRIPT = """
import sys, threading, time
from lumora_kit import Camera

cam = Camera(0).open()
frame = cam.read(5.0)
started = threading.Event()

def read():
    started.set()
    while True:
        frame.to_rgb(); frame.to_grey(); frame.to_jpeg()
        cam.read(1.0, convert="BGR")

threading.Thread(target=read, daemon=True).start()
started.wait()
time.sleep(0.3)
sys.exit(7)
"""


def test_exit_while_a_daemon_thread_reads_and_converts(describe):
    describe(camera("Background", [{"pixelFormat": "UYVY", "width": 640, "height": 480}]))
    result = subprocess.run([sys.executable, "-c", _DAEMON_READER_SCRIPT], capture_output=True, text=True, timeout=120)
    assert "terminate called" not in result.stderr
    assert result.returncode == 7, result.stderr


def test_reads_frames_converted_instead_of_copied(two_cameras):
    with Camera(0) as cam:
        cam.set_format(64, 48, "UYVY")
        frame = cam.read(timeout=2.0, convert="bgr")
        assert (frame.pixel_format, frame.image.shape, frame.image.dtype.name) == ("BGR", (48, 64, 3), "uint8")
        np.testing.assert_array_equal(frame.to_rgb(), frame.image[..., ::-1])
        np.testing.assert_array_equal(frame.to_bgr(), frame.image)
        grey = cam.read(timeout=2.0, convert="GREY")
        assert (grey.pixel_format, grey.image.shape) == ("Y8", (48, 64))
        np.testing.assert_array_equal(grey.to_grey(), grey.image)
        with pytest.raises(ValueError, match='convert must be "RGB", "BGR" or "GREY"'):
            cam.read(timeout=2.0, convert="yuv")


def test_a_frame_that_cannot_be_converted_is_a_conversion_error(describe):
    describe(camera("Coded", [{"pixelFormat": "H264", "width": 64, "height": 48, "frameRate": [30, 1]}]))
    with Camera(0) as cam:
        with pytest.raises(lumora_kit.ConversionError, match="cannot convert 'H264'"):
            cam.read(2.0, convert="RGB")
        assert cam.read(2.0).pixel_format == "H264"


# A notebook cell run twice: the first run's Camera, lost unclosed, closes
# its camera, so the second run opens it again.
_CELL = "cam = Camera(0); cam.open(); frame = cam.read(5.0)"


@pytest.mark.parametrize("lose", ["run the cell again", "del and collect", "lost in a cycle"])
def test_a_lost_camera_closes_its_camera(describe, lose):
    describe(camera("Notebook"))
    cell: dict[str, object] = {"Camera": Camera}
    exec(_CELL, cell)
    session = cell["cam"]._cam  # the lost camera's session, kept to look at
    if lose == "run the cell again":
        exec(_CELL, cell)
        assert cell["cam"].is_open
        cell["cam"].close()
    else:
        if lose == "lost in a cycle":
            cell["cam"].cycle = cell["cam"]
        del cell["cam"], cell["frame"]
        gc.collect()
    assert not session.isOpen
    with Camera(0) as cam:
        cam.read(5.0)


def test_controls_of_a_lost_camera_say_it_is_gone(describe):
    describe(camera("Gone"))
    controls = Camera(0).open().controls
    gc.collect()
    with pytest.raises(lumora_kit.CameraClosedError, match="gone"):
        controls["brightness"]
    with Camera(0) as cam:
        assert cam.controls["brightness"].value == 128


# The same cell in an IPython shell, run twice. Its output history keeps what a
# cell's last line returns (a Camera from open()), unless the line ends in ";".
_IPYTHON_SCRIPT = """
from IPython.core.interactiveshell import InteractiveShell
shell = InteractiveShell.instance()
for _ in range(2):
    result = shell.run_cell("from lumora_kit import Camera\\ncam = Camera(0); cam.open();\\ncam.read(5.0).sequence")
    result.raise_error()
print("ok", shell.user_ns["cam"].is_open)
"""


def test_a_notebook_cell_that_opens_a_camera_runs_again(describe):
    pytest.importorskip("IPython")
    describe(camera("Notebook"))
    result = subprocess.run([sys.executable, "-c", _IPYTHON_SCRIPT], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "ok True", result.stdout


# Ctrl-C while a long read waits for a camera whose next frame is a minute away.
_CTRL_C_SCRIPT = """
import sys
from lumora_kit import Camera

with Camera(0) as cam:
    try:
        print("reading", flush=True)
        for _ in range(2):  # the first frame may come at once
            cam.read(timeout=30)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(0)
sys.exit("the read ended without Ctrl-C")
"""


def test_ctrl_c_stops_a_long_read(describe):
    describe(camera("Slow", [{"pixelFormat": "Y8", "width": 8, "height": 8, "frameRate": [1, 60]}], pacing="frameRate"))
    process = subprocess.Popen([sys.executable, "-c", _CTRL_C_SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)  # fmt: skip
    try:
        assert process.stdout.readline() == "reading\n", process.stderr.read()
        process.send_signal(signal.SIGINT)
        # Well within the 10 s one wait of the module may take, far above the slice.
        stdout, stderr = process.communicate(timeout=5)
    finally:
        process.kill()
        process.wait()
    assert (process.returncode, stdout) == (0, "interrupted\n"), stderr


def test_a_close_on_another_thread_ends_a_waiting_read_as_closed(describe):
    describe(camera("Slow", [{"pixelFormat": "Y8", "width": 8, "height": 8, "frameRate": [1, 60]}], pacing="frameRate"))
    cam = Camera(0).open()
    raised: list[BaseException] = []
    waiting = threading.Event()

    def read() -> None:
        waiting.set()
        try:
            for _ in range(2):  # the first frame may come at once
                cam.read(timeout=30)
        except BaseException as error:
            raised.append(error)

    reader = threading.Thread(target=read)
    reader.start()
    waiting.wait()
    time.sleep(0.2)
    cam.close()
    reader.join(timeout=20)
    assert not reader.is_alive()
    assert [type(e) for e in raised] == [lumora_kit.CameraClosedError], raised


@pytest.mark.parametrize("call", [
    lambda cam: cam.read(1.0), lambda cam: cam.formats, lambda cam: cam.format,
    lambda cam: cam.set_format(64, 48, "YUY2"), lambda cam: cam.controls["brightness"],
    lambda cam: cam.controls.set("brightness", 3), lambda cam: list(cam.controls),
], ids=["read", "formats", "format", "set_format", "control", "set control", "list controls"])  # fmt: skip
def test_a_camera_closed_under_a_call_raises_camera_closed(describe, call):
    # What a close on another thread between the check and the module's call
    # leaves: the camera's session has no camera open.
    describe(camera("Closed"))
    with Camera(0) as cam:
        cam._cam.close()
        with pytest.raises(lumora_kit.CameraClosedError, match="closed while in use"):
            call(cam)


def test_threads_racing_a_close_see_only_camera_closed(describe):
    describe(camera("Raced"))
    cam = Camera(0)
    stop = threading.Event()
    wrong: list[BaseException] = []

    def hammer(call: Any) -> None:
        while not stop.is_set():
            try:
                call()
            except lumora_kit.CameraClosedError:
                pass
            except BaseException as error:  # anything else is the fault
                wrong.append(error)

    calls = [lambda: cam.read(0.05), lambda: cam.formats, lambda: cam.set_format(64, 48, "UYVY")]
    threads = [threading.Thread(target=hammer, args=(call,)) for call in calls]
    for thread in threads:
        thread.start()
    try:
        for _ in range(100):
            cam.open()
            cam.close()
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    assert not wrong, wrong[:3]


MODES_AT_ONE_SIZE = [
    {"pixelFormat": "YUY2", "width": 64, "height": 48, "frameRate": 15},
    {"pixelFormat": "MJPG", "width": 64, "height": 48, "frameRate": 30},
    {"pixelFormat": "UYVY", "width": 64, "height": 48, "frameRate": 30},
    {"pixelFormat": "YUY2", "width": 32, "height": 24, "frameRate": 60},
]


@pytest.mark.parametrize("fps, chosen", [(None, Format("MJPG", 64, 48, 30)), (15, Format("YUY2", 64, 48, 15))])
def test_set_format_without_a_pixel_format_takes_the_best_mode_at_that_size(describe, fps, chosen):
    describe(camera("Sizes", MODES_AT_ONE_SIZE))
    with Camera(0) as cam:
        cam.set_format(32, 24)
        assert cam.set_format(64, 48, fps=fps) == chosen
        with pytest.raises(FormatError, match="does not offer 80x60; it offers YUY2 64x48 at 15 fps, 32x24"):
            cam.set_format(80, 60)
        with pytest.raises(FormatError, match="offers 64x48 at 15/30 fps, not at 25 fps"):
            cam.set_format(64, 48, fps=25)


@pytest.mark.parametrize("name", ["MJPEG", "jpeg", "mjpg", "Mjpeg"])
def test_mjpg_answers_to_the_names_people_use(describe, name):
    describe(camera("Sizes", MODES_AT_ONE_SIZE))
    with Camera(0) as cam:
        assert cam.set_format(64, 48, name).pixel_format == "MJPG"
