"""CameraGroup: several virtual cameras read together and matched by capture
time, each read by a thread of this process (the default) or served by a
worker process of its own (processes=True) from shared memory."""

from __future__ import annotations

import gc
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import lumora_kit
from kit_support import camera, stamp_counter
from lumora_kit import CameraGroup
from lumora_kit.matching import match_newest

DEADLINE_S = 30.0  # generous: bounds waits for what must happen


def paced(name: str, pixel_format: str = "YUY2", width: int = 32, height: int = 24, **extra):
    """A camera sending frames at 30 fps, as real ones do."""
    formats = [{"pixelFormat": pixel_format, "width": width, "height": height}]
    return camera(name, formats + extra.pop("formats", []), pacing="frameRate", **extra)


@pytest.fixture
def three_cameras(describe):
    describe(
        paced("Rig Left"),
        paced("Rig Right", "Y8", 40, 30, formats=[{"pixelFormat": "UYVY", "width": 64, "height": 48}]),
        paced("Rig Top", "Y16", 20, 10),
    )


@pytest.fixture(params=[False, True], ids=["threads", "processes"])
def processes(request) -> bool:
    """Whether the group's cameras run in worker processes."""
    return request.param


def wait_until(condition, what: str) -> None:
    deadline = time.monotonic() + DEADLINE_S
    while not condition():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.02)


def process_gone(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_every_camera_streams_and_sets_are_matched_by_capture_time(three_cameras, processes):
    with CameraGroup([0, "Rig Right", 2], processes=processes) as group:
        assert [c.info.name for c in group] == ["Rig Left", "Rig Right", "Rig Top"]
        pids = {c.pid for c in group}
        assert len(pids | {os.getpid()}) == 4 if processes else pids == {None}
        sets = list(group.frames(20))
    shapes = {(f.pixel_format, f.image.shape, f.image.dtype.str) for s in sets for f in s}
    assert shapes == {("YUY2", (24, 32, 2), "|u1"), ("Y8", (30, 40), "|u1"), ("Y16", (10, 20), "<u2")}
    for position in range(3):
        sequences = [s[position].sequence for s in sets]
        assert sequences == sorted(set(sequences))
        # Whole frames: the copy (into shared memory) was complete.
        assert all(stamp_counter(s[position].image.tobytes()) >= 0 for s in sets)
    interval = min(
        statistics.median(np.diff([s[p].timestamp for s in sets]) / np.diff([s[p].sequence for s in sets]))
        for p in range(3)
    )
    # The cameras' own capture times, taken before the frames arrived.
    assert all(f.time_source == "device" and f.timestamp <= f.arrival for s in sets for f in s)
    for frames in sets:  # every frame within half an interval of one of them
        stamps = [f.timestamp for f in frames]
        assert min(max(abs(t - pivot) for t in stamps) for pivot in stamps) <= interval / 2 + 0.002


@pytest.mark.parametrize(
    "stamps, tolerance, expected",
    [
        ([[0.0, 1.0], [0.1, 1.05]], 0.1, [1, 1]),  # the newest set
        ([[0.0, 1.0], [0.05, 2.0]], 0.1, [0, 0]),  # the newest that holds
        ([[0.0, 1.0], [0.5, 1.5]], 0.1, None),  # no frames close enough
        # Three free-running cameras a third of an interval apart still match.
        ([[0.0, 0.0333, 0.0667], [0.0111, 0.0444], [0.0222, 0.0556]], 0.0167, [2, 1, 1]),
        ([[1.0], []], 1.0, None),  # a camera without frames
    ],
)
def test_matching_picks_the_newest_set_within_the_tolerance(stamps, tolerance, expected):
    assert match_newest(stamps, tolerance) == expected


def address(frame) -> int:
    return frame.image.__array_interface__["data"][0]


def test_frames_are_read_only_views_whose_slot_is_not_reused_while_held(describe, processes):
    describe(camera("Fast", fmt_at(100), pacing="frameRate"))
    with CameraGroup([0], buffers=6, processes=processes) as group:
        cam = group[0]
        held = [cam.read() for _ in range(3)]
        copies = [f.image.copy() for f in held]
        held_at = {address(f) for f in held}
        with pytest.raises(ValueError):
            held[0].image[0, 0, 0] = 1
        with pytest.raises(ValueError):
            held[0].image.flags.writeable = True
        view = held[1].image[2:]  # a view of a frame holds its slot too
        del held[1]
        used = {address(cam.read()) for _ in range(60)}  # ten times round the ring
        assert not used & held_at
        assert np.array_equal(held[0].image, copies[0]) and np.array_equal(held[1].image, copies[2])
        assert np.array_equal(view, copies[1][2:])
        del held, view
        used_after = {address(cam.read()) for _ in range(60)}
    assert used_after & held_at  # let go, the slots are used again


def fmt_at(fps: int) -> list[dict]:
    return [{"pixelFormat": "YUY2", "width": 32, "height": 24, "frameRate": fps}]


def test_formats_and_controls_per_camera(three_cameras, processes):
    with CameraGroup([0, 1], processes=processes) as group:
        left, right = group
        assert [f.pixel_format for f in right.formats] == ["Y8", "UYVY"]
        assert right.set_format(64, 48, "UYVY") == lumora_kit.Format("UYVY", 64, 48, 30)  # larger: new slots
        frame = right.read()
        assert (frame.pixel_format, frame.image.shape) == ("UYVY", (48, 64, 2))
        stamp_counter(frame.image.tobytes())  # whole, in its larger slot
        assert left.read().pixel_format == "YUY2"
        assert [f.pixel_format for f in group.read()] == ["YUY2", "UYVY"]
        with pytest.raises(lumora_kit.FormatError, match="does not offer UYVY 99x99"):
            right.set_format(99, 99, "UYVY")

        left.controls["brightness"] = 140
        assert left.controls["brightness"].value == 140
        assert right.controls["brightness"].value == 128
        assert "gamma" in left.controls and len(left.controls) == 6
        assert left.controls.get("focus") is None and "focus" not in left.controls
        assert left.controls.survey() == (left.controls.all(), {})
        assert left.controls.set_auto("exposure", True).automatic
        with pytest.raises(lumora_kit.ControlError, match="brightness 300 is out of range 0..255"):
            right.controls["brightness"] = 300


@pytest.mark.parametrize(
    "cameras, error, message",
    [
        ([0, 7], lumora_kit.CameraNotFoundError, "no camera with index 7"),
        ([0, "Rig Left"], lumora_kit.LumoraError, r"camera 0 \(Rig Left\) is named twice"),
        ([], ValueError, "at least one camera"),
    ],
)
def test_bad_groups_are_refused_before_any_worker_starts(three_cameras, processes, cameras, error, message):
    with pytest.raises(error, match=message):
        CameraGroup(cameras, processes=processes).open()


def test_a_camera_that_does_not_open_fails_the_group_and_leaves_no_worker(describe, processes):
    describe(camera("Fine"), camera("Broken"), faults=[{"call": "ActivateObject", "nth": 0}])
    group = CameraGroup([0, 1], processes=processes)
    with pytest.raises(lumora_kit.CameraOpenError, match="did not open"):
        group.open()
    assert not group.is_open
    assert all(process_gone(c.pid) for c in group._members if c.pid is not None)
    assert not [t for t in threading.enumerate() if t.name.startswith("lumora camera")]
    describe(camera("Fine"), camera("Broken"))  # no faults from here on
    with lumora_kit.Camera(0) as fine:  # whatever did open was closed again
        assert fine.read(timeout=DEADLINE_S).pixel_format == "YUY2"


def test_a_worker_that_dies_fails_its_camera_alone(three_cameras):
    with CameraGroup([0, 1, 2], processes=True) as group:
        group.read()
        os.kill(group[1].pid, signal.SIGKILL)
        with pytest.raises(lumora_kit.CameraDisconnectedError, match=r"camera 1 \(Rig Right\) is gone: its worker") as caught:
            deadline = time.monotonic() + DEADLINE_S
            while time.monotonic() < deadline:
                group.read()
        assert caught.value.camera is group[1]
        assert group[0].read().pixel_format == "YUY2"  # the others go on
        group.remove(group[1])
        assert [f.pixel_format for f in group.read()] == ["YUY2", "Y16"]


def test_an_unplugged_camera_fails_alone_while_the_others_go_on(describe, processes):
    cameras = [paced("Stays"), paced("Goes", "Y8", 40, 30)]
    describe(*cameras)
    with CameraGroup([0, 1], processes=processes) as group:
        group.read()
        describe(cameras[0])
        with pytest.raises(lumora_kit.CameraDisconnectedError, match=r"Goes") as caught:
            deadline = time.monotonic() + DEADLINE_S
            while time.monotonic() < deadline:
                group.read()
        assert caught.value.camera is group[1]
        group.remove(group[1])
        assert [f.pixel_format for f in group.read()] == ["YUY2"]


def test_close_ends_every_reader_thread(three_cameras):
    group = CameraGroup([0, 1, 2])
    with group:
        frames = group.read()
        assert len([t for t in threading.enumerate() if t.name.startswith("lumora camera")]) == 3
    assert not [t for t in threading.enumerate() if t.name.startswith("lumora camera")]
    assert stamp_counter(frames[0].image.tobytes()) >= 0  # frames outlive the group
    with pytest.raises(lumora_kit.CameraClosedError):
        group[0].read()
    with CameraGroup([0, 1, 2]) as again:  # every camera was let go of
        assert len(again.read()) == 3


def test_close_ends_every_worker(three_cameras):
    group = CameraGroup([0, 1, 2], processes=True)
    with group:
        frames = group.read()
        pids = [c.pid for c in group]
        os.kill(pids[2], signal.SIGSTOP)  # a worker that cannot answer is killed
    assert all(process_gone(pid) for pid in pids)
    assert stamp_counter(frames[0].image.tobytes()) >= 0  # frames outlive the group
    with pytest.raises(lumora_kit.CameraClosedError):
        group.read()


_PARENT = """
import sys, time
import lumora_kit.group
if __name__ == "__main__":
    lumora_kit.group._PARENT_DEATH_SIGNAL = {death_signal}
    group = lumora_kit.CameraGroup([0, 1], processes=True).open()
    group.read()
    print(*[c.pid for c in group], flush=True)
    time.sleep(600)
"""


@pytest.mark.parametrize("death_signal", [True, False], ids=["death-signal", "pipe-only"])
def test_a_parent_killed_with_sigkill_leaves_no_worker(three_cameras, tmp_path, death_signal):
    script = tmp_path / "parent.py"
    script.write_text(textwrap.dedent(_PARENT.format(death_signal=death_signal)))
    parent = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True)
    try:
        pids = [int(p) for p in parent.stdout.readline().split()]
        assert len(pids) == 2 and not any(process_gone(p) for p in pids)
    finally:
        parent.kill()
        parent.wait()
    wait_until(lambda: all(process_gone(p) for p in pids), "the workers to end")


@pytest.mark.parametrize("window", [2.5, 1, 0, -1, True, "4", 1025])
def test_bad_windows_are_refused_before_anything_starts(window):
    with pytest.raises(ValueError, match=rf"window is the number of frames per camera kept for matching, a whole number "
                                         rf"from 2 to 1024, not {re.escape(repr(window))}$"):  # fmt: skip
        CameraGroup([0], window=window)


def test_the_window_bounds_the_frames_waiting_per_camera(describe, processes):
    # 10 fps: the waiting frames are all read long before the next comes.
    describe(camera("Slow", fmt_at(10), pacing="frameRate"))
    with CameraGroup([0], buffers=16, window=2, processes=processes) as group:
        cam = group[0]
        wait_until(lambda: cam.dropped >= 2, "frames pushed out of the window")
        waiting = 0
        with pytest.raises(lumora_kit.FrameTimeoutError):
            while True:
                cam.read(timeout=0)
                waiting += 1
    assert waiting in (2, 3)  # the window, and at most one frame that came meanwhile


@pytest.mark.parametrize(
    "window, frames, during",
    [(2, 32, 32), (64, 32, 64), (8, 8, 8)],
    ids=["widened", "kept-wider", "same"],
)
def test_a_window_widened_for_a_block_is_the_groups_own_again_after(window, frames, during):
    group = CameraGroup([0], window=window)
    with group.window_at_least(frames) as same:
        assert same is group and group.window == during
    assert group.window == window
    with pytest.raises(RuntimeError), group.window_at_least(frames):
        raise RuntimeError("the block failed")
    assert group.window == window


@pytest.mark.parametrize("frames", [1, 1025, True, 2.5])
def test_a_window_widened_to_a_bad_number_is_refused(frames):
    group = CameraGroup([0], window=3)
    with pytest.raises(ValueError, match=rf"frames is a whole number from 2 to 1024, not {re.escape(repr(frames))}$"):
        with group.window_at_least(frames):
            pass
    assert group.window == 3


@pytest.mark.parametrize("buffers", [3.5, 2, 0, -1, True, "8", None, 10**6])
def test_bad_buffers_are_refused_before_anything_starts(buffers):
    with pytest.raises(ValueError, match=rf"buffers is the number of frame slots per camera, a whole number from 3 "
                                         rf"to 1024, not {re.escape(repr(buffers))}$"):  # fmt: skip
        CameraGroup([0], buffers=buffers)


def test_quiet_is_true_or_false():
    with pytest.raises(ValueError, match="quiet is True or False, not 'no'"):
        CameraGroup([0], quiet="no")


def test_closing_from_two_threads_at_once_closes_once(describe):
    describe(paced("Left"), paced("Right", "Y8"))
    for _ in range(8):  # the race went one way or the other, run after run
        group = CameraGroup([0, 1]).open()
        group.read()
        start = threading.Barrier(3)
        failures: list[BaseException] = []

        def close() -> None:
            start.wait()
            try:
                group.close()
            except BaseException as error:  # noqa: BLE001  (any escape is the fault)
                failures.append(error)

        def ask() -> None:
            start.wait()
            try:
                while True:
                    group[1].controls["gain"] if "gain" in group[1].controls else group[1].format
            except lumora_kit.CameraClosedError:
                pass  # what a request on a closing group gets
            except BaseException as error:  # noqa: BLE001
                failures.append(error)

        threads = [threading.Thread(target=close), threading.Thread(target=close), threading.Thread(target=ask)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(DEADLINE_S)
        assert failures == [] and not group.is_open
        group.close()  # and again: nothing


def open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def test_a_closed_group_keeps_no_descriptor(describe):
    describe(paced("Cycled"))
    # Without the collector: close itself lets go of every pipe, not a later collection of the group's cycles.
    gc.disable()
    try:
        counts = []
        for _ in range(24):
            with CameraGroup([0]) as group:
                frame = group.read()
            del frame, group
            counts.append(open_descriptors())
    finally:
        gc.enable()
    assert counts[-1] <= counts[2], counts


def test_a_silent_camera_is_named_and_its_requests_fail_fast(describe):
    describe(paced("Talks"), paced("Hangs", "Y8"))
    with CameraGroup([0, 1], processes=True) as group:
        group.read()
        os.kill(group[1].pid, signal.SIGSTOP)  # as a hung driver: the worker sends nothing more
        try:
            with pytest.raises(lumora_kit.FrameTimeoutError) as caught:
                deadline = time.monotonic() + DEADLINE_S
                while time.monotonic() < deadline:
                    group.read(timeout=1)
            assert str(caught.value) == "no frame from camera 1 (Hangs) within 1 s"
            with pytest.raises(lumora_kit.LumoraError, match=r"^camera 1 \(Hangs\) did not answer: it has sent nothing "
                                                             r"for \d+\.\d s$"):  # fmt: skip
                group[1].controls["brightness"] = 10
            assert group[0].controls.set("brightness", 10).value == 10  # the other answers
        finally:
            os.kill(group[1].pid, signal.SIGCONT)


# A parent that keeps its workers making and retiring rings (it holds frames,
# then lets them go), so a kill lands at any moment of a ring's making.
_BUSY_PARENT = """
import lumora_kit
if __name__ == "__main__":
    group = lumora_kit.CameraGroup([0, 1], buffers=3, processes=True).open()
    print(*[c.pid for c in group], flush=True)
    held = []
    while True:
        held.extend(group.read())
        if len(held) > 30:
            held.clear()
"""


def _children(pid: int) -> set[int]:
    found: set[int] = set()
    for task in Path(f"/proc/{pid}/task").iterdir():
        found |= {int(c) for c in (task / "children").read_text().split()}
    return found


@pytest.fixture
def private_shm():
    """A process holding a mount namespace with a /dev/shm of its own (root
    only): what is left in it is this test's alone."""
    holder = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs -o size=256m tmpfs /dev/shm && echo ready && exec sleep 3600"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    if holder.stdout.readline().strip() != "ready":
        holder.kill()
        pytest.skip(f"no mount namespace here: {holder.communicate()[1].strip()}")
    try:
        yield holder.pid
    finally:
        holder.kill()
        holder.wait()


def test_a_parent_killed_while_rings_are_made_leaves_nothing_in_dev_shm(describe, tmp_path, private_shm):
    describe(camera("Busy Left", [{"pixelFormat": "YUY2", "width": 64, "height": 48}]),
             camera("Busy Right", [{"pixelFormat": "Y8", "width": 64, "height": 48}]))  # fmt: skip
    script = tmp_path / "parent.py"
    script.write_text(textwrap.dedent(_BUSY_PARENT))
    shm = Path(f"/proc/{private_shm}/root/dev/shm")
    delays = random.Random(28)
    for run in range(30):
        parent = subprocess.Popen(["nsenter", "-t", str(private_shm), "-m", sys.executable, str(script)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)  # fmt: skip
        try:
            assert len(parent.stdout.readline().split()) == 2, "the group did not open"
            time.sleep(delays.uniform(0, 0.3))
            helpers = _children(parent.pid)  # the workers and the resource tracker
        finally:
            parent.kill()
            parent.wait()
        wait_until(lambda: all(process_gone(p) for p in helpers), "the workers and the tracker to end")
        assert sorted(os.listdir(shm)) == [], f"run {run}"


@pytest.mark.parametrize("convert, shape, pixel_format", [("rgb", (24, 32, 3), "RGB"), ("GREY", (24, 32), "Y8")])
def test_a_group_camera_reads_and_converts_as_a_camera_does(three_cameras, processes, convert, shape, pixel_format):
    with CameraGroup([0, 1], processes=processes) as group:
        left = group[0]
        frame = left.read(convert=convert)
        assert (frame.pixel_format, frame.image.shape) == (pixel_format, shape)
        out = np.zeros(shape, np.uint8)
        into = left.read(out=out, convert=convert)
        assert np.shares_memory(into.image, out) and out.any()
        raw = np.zeros((24, 32, 2), np.uint8)
        copied = left.read(out=raw)
        assert copied.pixel_format == "YUY2" and stamp_counter(raw.tobytes()) >= 0
        with pytest.raises(ValueError, match="out is"):
            left.read(out=np.zeros(3, np.uint8))
        assert left.read(out=raw).image.shape == (24, 32, 2)  # the refused frame stayed for this read
        assert [f.pixel_format for f in left.frames(3, convert=convert)] == [pixel_format] * 3
        with pytest.raises(ValueError, match="convert must be"):
            left.read(convert="HSV")


# A program as users write them: no main guard, cameras opened at the top.
_UNGUARDED = """
import lumora_kit
with lumora_kit.CameraGroup([0, 1, 2], processes={processes}) as group:
    sets = list(group.frames(5))
print("sets", len(sets), [f.pixel_format for f in sets[-1]], flush=True)
"""


@pytest.mark.parametrize("how", ["script", "stdin"])
def test_a_group_runs_from_a_script_without_a_main_guard_and_from_standard_input(three_cameras, tmp_path, processes, how):
    program = textwrap.dedent(_UNGUARDED.format(processes=processes))
    if how == "script":
        script = tmp_path / "rig.py"
        script.write_text(program)
        result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=DEADLINE_S * 4)
    else:
        result = subprocess.run([sys.executable, "-"], input=program, capture_output=True, text=True, timeout=DEADLINE_S * 4)
    assert (result.returncode, result.stderr, result.stdout) == (0, "", "sets 5 ['YUY2', 'Y8', 'Y16']\n")


def _run_in_a_notebook_kernel(code: str, kernels: Path) -> tuple[str, list[str]]:
    """Runs `code` in an IPython kernel of this interpreter, as a notebook's
    cell does: its status and what it printed or raised."""
    jupyter_client = pytest.importorskip("jupyter_client", reason="jupyter_client is not installed")
    pytest.importorskip("ipykernel", reason="ipykernel is not installed")
    from jupyter_client.kernelspec import KernelSpecManager

    # A kernel of our own, so the kernel is this interpreter whatever other
    # kernels the machine has.
    kernel_dir = kernels / "lumora-test"
    kernel_dir.mkdir(parents=True)
    (kernel_dir / "kernel.json").write_text(
        '{"argv": ["%s", "-m", "ipykernel_launcher", "-f", "{connection_file}"], '
        '"display_name": "lumora test", "language": "python"}' % sys.executable
    )
    manager = jupyter_client.KernelManager(
        kernel_name="lumora-test", kernel_spec_manager=KernelSpecManager(kernel_dirs=[str(kernels)])
    )
    manager.start_kernel()
    client = manager.client()
    try:
        client.start_channels()
        client.wait_for_ready(timeout=DEADLINE_S)
        output: list[str] = []

        def collect(message) -> None:
            content = message["content"]
            if message["msg_type"] == "stream":
                output.append(content["text"])
            elif message["msg_type"] == "error":
                output.append("\n".join(content["traceback"]))

        reply = client.execute_interactive(code, timeout=DEADLINE_S * 4, output_hook=collect)
        return reply["content"]["status"], output
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)


def test_a_group_runs_from_a_notebook_kernel(three_cameras, tmp_path, processes):
    status, output = _run_in_a_notebook_kernel(
        textwrap.dedent(_UNGUARDED.format(processes=processes)), tmp_path / "kernels"
    )
    # A worker process that re-ran the kernel's main module, or could not
    # find it, would fail the group or print its traceback into the cell.
    assert (status, "".join(output)) == ("ok", "sets 5 ['YUY2', 'Y8', 'Y16']\n")
