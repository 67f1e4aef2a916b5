"""Cameras coming and going: watch_cameras() while a camera is removed and
added again, and a reconnect=True reader that comes back in its mode with
its controls, never handing over a frame from before the gap."""

from __future__ import annotations

import queue
import threading
import time
from typing import Any

import pytest

import lumora_kit.watch
from kit_support import camera
from lumora_kit import Camera, CameraClosedError, CameraDisconnectedError, CameraEvent, watch_cameras

# Generous: each step is about a listing after an inotify wake-up.
DEADLINE_S = 10.0


@pytest.fixture
def pair(describe: Any) -> list[dict[str, Any]]:
    cameras = [camera("Left", serial="L-1", port="1-1"), camera("Right", serial="R-1", port="1-2", pacing="frameRate")]
    describe(*cameras)
    return cameras


class Watcher(threading.Thread):
    """watch_cameras() on a thread of its own, its events in a queue."""

    def __init__(self) -> None:
        super().__init__(daemon=True)
        self.events: queue.Queue[CameraEvent] = queue.Queue()
        self.cameras = watch_cameras(initial=True)

    def run(self) -> None:
        for event in self.cameras:
            self.events.put(event)

    def next(self) -> tuple[str, str, int]:
        event = self.events.get(timeout=DEADLINE_S)
        return event.kind, event.camera.serial, event.camera.index


@pytest.fixture
def watcher():
    running = Watcher()
    yield running
    running.cameras.close()  # ends the loop on the watcher's thread
    if running.is_alive():
        running.join(DEADLINE_S)
        assert not running.is_alive()


def test_watch_reports_a_camera_leaving_and_coming_back(describe, pair):
    watcher_events = watch_cameras(initial=True, timeout=DEADLINE_S)
    assert [(e.kind, e.camera.serial) for e in (next(watcher_events), next(watcher_events))] == [
        ("added", "L-1"),
        ("added", "R-1"),
    ]
    describe(pair[1])
    event = next(watcher_events)
    assert (event.kind, event.camera.serial, event.camera.port, event.camera.index) == ("removed", "L-1", "1-1", 0)
    describe(pair[1], pair[0])
    event = next(watcher_events)
    assert (event.kind, event.camera.serial, event.camera.node, event.camera.index) == ("added", "L-1", "virtual:L-1", 1)
    watcher_events.close()
    assert list(watcher_events) == []


def test_watch_on_a_thread_sees_changes_and_a_moved_index_is_no_change(describe, pair, watcher):
    watcher.start()
    assert sorted(watcher.next() for _ in range(2)) == [("added", "L-1", 0), ("added", "R-1", 1)]
    describe(pair[1])
    assert watcher.next() == ("removed", "L-1", 0)
    describe(pair[0], pair[1])
    # R-1 moved from index 0 to 1: the same camera, so only L-1 is news.
    assert watcher.next() == ("added", "L-1", 0)
    describe(pair[0], pair[1], camera("Third", serial="T-1"))
    assert watcher.next() == ("added", "T-1", 2)
    assert watcher.events.empty()


@pytest.mark.parametrize("platform", ["linux", "win32"])
def test_watch_ends_after_its_timeout_without_a_change(pair, monkeypatch, platform):
    monkeypatch.setattr(lumora_kit.watch.sys, "platform", platform)
    assert list(watch_cameras(timeout=0.7)) == []


def test_watch_without_inotify_looks_again_every_half_second(describe, pair, monkeypatch):
    monkeypatch.setattr(lumora_kit.watch.sys, "platform", "win32")
    with watch_cameras(timeout=DEADLINE_S) as events:
        describe(pair[0])
        event = next(events)
        assert (event.kind, event.camera.serial) == ("removed", "R-1")


def test_a_reconnecting_reader_comes_back_in_its_mode_with_its_controls(describe, pair):
    with Camera(serial="R-1", reconnect=True) as cam:
        mode = cam.set_format(32, 24, "UYVY")
        cam.controls["brightness"] = 200
        cam.controls.set_auto("white_balance", False)
        cam.controls["white_balance"] = 3000
        assert cam.read().pixel_format == "UYVY"
        describe(pair[0])  # R-1 unplugged
        with pytest.raises(CameraDisconnectedError, match="still waiting for it to come back"):
            for _ in range(100):  # frames already on their way may still come
                cam.read(timeout=0.3)
        assert cam.reconnects == 0
        replugged = time.monotonic()
        describe(pair[1], pair[0])  # back, at another index, in its described mode
        frame = cam.read(timeout=DEADLINE_S)
        assert cam.reconnects == 1
        assert cam.info.index == 0 and cam.info.serial == "R-1"
        assert (frame.pixel_format, frame.width, frame.height) == ("UYVY", 32, 24)
        assert frame.arrival >= replugged, "a frame from before the gap"
        assert cam.format == mode
        assert cam.controls["brightness"].value == 200
        white_balance = cam.controls["white_balance"]
        assert (white_balance.value, white_balance.automatic) == (3000, False)


def test_a_reconnecting_read_without_a_timeout_waits_through_the_gap(describe, pair):
    frames: queue.Queue[Any] = queue.Queue()
    with Camera("port=1-2", reconnect=True) as cam:
        cam.read()

        def reader() -> None:
            try:
                while cam.reconnects == 0:
                    frames.put(cam.read())
                frames.put(cam.reconnects)
            except Exception as error:  # reported to the test below
                frames.put(error)

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        describe(pair[0])
        time.sleep(0.5)  # the reader is in the gap now
        describe(pair[0], pair[1])
        thread.join(DEADLINE_S)
        got = []
        while not frames.empty():
            got.append(frames.get())
        assert got[-1] == 1, got[-5:]
        assert not any(isinstance(g, Exception) for g in got)


def test_a_reconnecting_read_in_the_gap_ends_when_another_thread_closes(describe, pair):
    with Camera(serial="R-1", reconnect=True) as cam:
        cam.read()
        describe(pair[0])
        with pytest.raises(CameraDisconnectedError, match="still waiting"):
            for _ in range(100):
                cam.read(timeout=0.3)
        closing = threading.Timer(0.5, cam.close)
        closing.start()
        with pytest.raises(CameraClosedError):
            cam.read()  # no timeout: only the close ends it
        closing.join()


def test_without_reconnect_an_unplug_is_raised(describe, pair):
    with Camera(serial="R-1") as cam:
        cam.read()
        describe(pair[0])
        with pytest.raises(CameraDisconnectedError, match="is gone"):
            for _ in range(100):
                cam.read(timeout=0.3)


# -- groups, recordings and the panel, with reconnect -----------------------------


def _unplug_and_replug(describe: Any, pair: list[dict[str, Any]], gone_for: float, once: Any = None) -> threading.Thread:
    """R-1 unplugged (now, or once `once` is a file with something in it) and
    plugged back, at another index, `gone_for` later."""

    def run() -> None:
        deadline = time.monotonic() + DEADLINE_S
        while once is not None and not (once.exists() and once.read_text()) and time.monotonic() < deadline:
            time.sleep(0.05)
        describe(pair[0])
        time.sleep(gone_for)
        describe(pair[1], pair[0])

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("processes", [False, True], ids=["threads", "processes"])
def test_a_reconnecting_group_reports_the_gap_and_comes_back_in_its_mode_with_its_controls(describe, pair, processes):
    from lumora_kit import CameraGroup

    with CameraGroup(["serial=L-1", "serial=R-1"], reconnect=True, processes=processes) as group:
        right = group[1]
        right.set_format(32, 24, "UYVY")
        right.controls["brightness"] = 77
        group.read(timeout=DEADLINE_S)
        describe(pair[0])  # R-1 unplugged
        with pytest.raises(CameraDisconnectedError, match="still waiting") as gap:
            for _ in range(100):
                group.read(timeout=0.5)
        assert gap.value.reconnecting and gap.value.camera is right
        with pytest.raises(CameraDisconnectedError, match="still waiting"):
            while True:
                right.read(timeout=0.5)  # frames from before the gap first, then the gap
        assert right.reconnects == 0 and group[0].read(timeout=DEADLINE_S).pixel_format == "YUY2"
        replugged = time.monotonic()
        describe(pair[1], pair[0])  # back, at index 0 now
        left_frame, right_frame = group.read(timeout=DEADLINE_S)
        assert right.reconnects == 1 and right.info.index == 0
        assert (right_frame.pixel_format, right_frame.width, right_frame.height) == ("UYVY", 32, 24)
        assert right_frame.arrival >= replugged, "a frame from before the gap"
        assert right.controls["brightness"].value == 77
        assert group[0].reconnects == 0


def test_a_worker_process_reconnects_as_its_group_was_made(describe, pair, tmp_path):
    from lumora_kit import CameraGroup, record

    with CameraGroup(["serial=R-1"], processes=True) as group:
        with pytest.raises(ValueError, match="as its group was made"):
            group[0].reconnect = True
        with pytest.raises(ValueError, match="as it was made"):
            record(group, tmp_path, count=1, reconnect=True)


@pytest.mark.parametrize("how", ["record(camera)", "record(processes=True)", "lumora record --reconnect"])
def test_a_recording_with_reconnect_goes_on_in_the_same_file_after_a_replug(describe, pair, tmp_path, how):
    import json
    import subprocess

    from lumora_kit import record
    from lumora_kit.video_file import frames_in_file
    from test_kit_cli import command

    out = tmp_path / "takes"
    count = 45  # 1.5 s at 30 fps, with a gap of about a second among them
    if how == "record(processes=True)":
        plug = _unplug_and_replug(describe, pair, 1.0, once=out / "camera-1.jsonl")
        summary = record(["serial=R-1"], out, count=count, reconnect=True, processes=True,
                         format=(32, 24, "UYVY"))  # fmt: skip
        plug.join()
        (recording,) = summary.recordings
        assert (recording.status, recording.reconnects, recording.frames) == ("done", 1, count)
        name = "camera-1"
    elif how == "record(camera)":
        with Camera(serial="R-1") as cam:
            cam.set_format(32, 24, "UYVY")
            cam.controls["brightness"] = 90
            plug = _unplug_and_replug(describe, pair, 1.0, once=out / "camera-1.jsonl")
            summary = record(cam, out, count=count, reconnect=True)
            plug.join()
            assert not cam.reconnect and cam.controls["brightness"].value == 90
        (recording,) = summary.recordings
        assert (recording.status, recording.reconnects, recording.frames) == ("done", 1, count)
        assert "1 reconnect" in recording.describe()
        name = "camera-1"
    else:
        process = subprocess.Popen(
            [*command(), "record", "serial=R-1", "--size", "32x24", "--format", "UYVY", "--count", str(count),
             "--out", str(out), "--reconnect", "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )  # fmt: skip
        _unplug_and_replug(describe, pair, 1.0, once=out / "camera-1.jsonl").join()
        stdout, stderr = process.communicate(timeout=DEADLINE_S * 3)
        assert process.returncode == 0, stderr
        (recording,) = json.loads(stdout)["recordings"]
        assert (recording["status"], recording["reconnects"], recording["frames"]) == ("done", 1, count)
        name = "camera-1"
    lines = [json.loads(line) for line in (out / f"{name}.jsonl").read_text().splitlines()]
    assert frames_in_file(out / f"{name}.mkv") == count == len(lines)
    times = [line["timestamp"] for line in lines]
    assert max(b - a for a, b in zip(times, times[1:])) > 0.5, "the gap shows in the capture times"
    assert all(b > a for a, b in zip(times, times[1:])), "no frame from before the gap came after it"


def test_without_reconnect_a_recording_ends_disconnected(describe, pair, tmp_path):
    from lumora_kit import record

    threading.Timer(0.4, lambda: describe(pair[0])).start()
    (recording,) = record(["serial=R-1"], tmp_path, count=300).recordings
    assert recording.status == "disconnected" and 0 < recording.frames < 300


def test_the_panel_puts_the_controls_back_after_a_replug(describe):
    from kit_support import camera as described
    from panel_support import PanelThread, request

    plugged = described("Panel Replugged", pacing="frameRate", serial="P-1")
    describe(plugged)
    with Camera(0) as cam, PanelThread(cam) as running:
        assert request(running, "POST", "/api/controls", body={"brightness": 33}).status == 200
        describe()  # unplugged
        deadline = time.monotonic() + DEADLINE_S
        while not request(running, "GET", "/api/status").json()["failure"]:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        describe(plugged)
        while (status := request(running, "GET", "/api/status").json())["failure"] or status["opened"] < 2:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        controls = request(running, "GET", "/api/controls").json()["controls"]
        assert {c["name"]: c["value"] for c in controls}["brightness"] == 33
    assert not cam.reconnect, "the panel follows its camera only while it serves it"
