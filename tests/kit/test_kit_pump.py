"""The pump and the output seam: a program's own output of one class, a
function as an output, an output that fails on the way (closed, the others
going on, files finished), and the gap an unplug makes."""

from __future__ import annotations

import json
import threading
import time
from typing import Any

import pytest

from kit_support import camera
from lumora_kit import Camera, Format, Frame, LumoraError
from lumora_kit.outputs import BaseOutput, CallbackOutput, ImageFiles, RecordingFile
from lumora_kit.pump import DISCONNECTED, DONE, FAILED, INTERRUPTED, NO_FRAMES, WRITE_FAILED, Pump, run_pumps
from lumora_kit.video_file import frames_in_file

DEADLINE_S = 10.0


class Collecting(BaseOutput):
    """What a program writes: one class, `write` and what it needs."""

    def __init__(self, fail_at: int | None = None, failure: Exception | None = None) -> None:
        super().__init__()
        self.calls: list[Any] = []
        self.fail_at = fail_at
        self.failure = failure or OSError("no room left on the device")

    def open(self, camera: Any, format: Format) -> None:
        super().open(camera, format)
        self.calls.append(("open", format.pixel_format, format.width, format.height))

    def write(self, frame: Frame) -> None:
        if self.fail_at is not None and self.written == self.fail_at:
            raise self.failure
        self.calls.append(("write", frame.sequence))
        self.written += 1

    def gap(self, reason: str) -> None:
        self.calls.append(("gap", reason))

    def resumed(self) -> None:
        self.calls.append(("resumed",))

    def close(self) -> None:
        self.calls.append(("close",))

    def kinds(self) -> list[str]:
        return [call[0] for call in self.calls]


@pytest.fixture
def colour(describe: Any) -> dict[str, Any]:
    described = camera("Pumped", serial="PUMP-1", port="2-1", pacing="frameRate")
    describe(described)
    return described


def test_an_output_of_one_class_gets_the_format_every_frame_and_one_close(colour):
    seen: list[int] = []
    mine = Collecting()
    with Camera(0) as cam:
        cam.set_format(32, 24, "UYVY")
        result = Pump(cam, [mine, CallbackOutput(lambda frame: seen.append(frame.sequence))], count=5).run()
    assert (result.status, result.frames, result.camera.serial) == (DONE, 5, "PUMP-1")
    assert mine.calls[0] == ("open", "UYVY", 32, 24)
    assert mine.kinds() == ["open"] + ["write"] * 5 + ["close"]
    assert [call[1] for call in mine.calls[1:6]] == seen
    assert [(r.written, r.dropped, r.error) for r in result.outputs] == [(5, 0, ""), (5, 0, "")]


@pytest.mark.parametrize(
    "failure, status",
    [(OSError("no room left on the device"), WRITE_FAILED), (LumoraError("this output takes no UYVY"), FAILED)],
    ids=["a write the disk refuses", "an output refusing the frames"],
)  # fmt: skip
def test_an_output_failing_on_the_way_is_closed_and_the_others_go_on(colour, tmp_path, failure, status):
    failing = Collecting(fail_at=3, failure=failure)
    file = RecordingFile(tmp_path / "camera.mkv", tmp_path / "camera.jsonl", codec="ffv1")
    with Camera(0) as cam:
        cam.set_format(32, 24, "UYVY")
        result = Pump(cam, [failing, file], count=12).run()
        alone = Pump(cam, [Collecting(fail_at=2, failure=failure)], count=12).run()
    assert (result.status, result.frames) == (DONE, 12)
    assert failing.kinds() == ["open"] + ["write"] * 3 + ["close"]
    assert result.outputs[0].error == str(failure) and result.outputs[0].written == 3
    # The file next to it has every frame, and is finished.
    assert file.finished and frames_in_file(tmp_path / "camera.mkv") == 12
    lines = [json.loads(line) for line in (tmp_path / "camera.jsonl").read_text().splitlines()]
    assert [line["frame"] for line in lines] == list(range(12))
    # Alone, its failure ends the camera's run, with its reason.
    assert (alone.status, alone.error, alone.frames) == (status, str(failure), 2)


def test_a_file_whose_writes_fail_mid_way_is_finished_up_to_its_last_frame(colour, tmp_path, monkeypatch):
    from lumora_kit import video_file

    real = video_file.VideoFile.write
    written = []

    def write(self: Any, frame: Frame) -> None:
        if len(written) == 6:
            raise OSError(28, "No space left on device")
        real(self, frame)
        written.append(frame.sequence)

    monkeypatch.setattr(video_file.VideoFile, "write", write)
    file = RecordingFile(tmp_path / "camera.mkv", tmp_path / "camera.jsonl", codec="ffv1")
    with Camera(0) as cam:
        cam.set_format(32, 24, "UYVY")
        result = Pump(cam, [file], count=20).run()
    assert result.status == WRITE_FAILED and "No space left" in result.error
    held = frames_in_file(tmp_path / "camera.mkv")
    assert file.finished and held == 6 == file.written
    # The sidecar is cut to what the file holds: no line for the frame that failed.
    assert len((tmp_path / "camera.jsonl").read_text().splitlines()) == held


def test_an_output_that_does_not_open_is_closed_and_the_run_says_why(colour):
    class Refusing(Collecting):
        def open(self, camera: Any, format: Format) -> None:
            raise OSError("the folder is read-only")

    refusing = Refusing()
    with Camera(0) as cam:
        result = Pump(cam, [refusing], count=3).run()
    assert (result.status, result.error, result.frames) == (WRITE_FAILED, "the folder is read-only", 0)
    assert refusing.kinds() == ["close"]


def test_the_pump_ends_on_stop_timeout_and_unplug(describe, colour):
    with Camera(0) as cam:
        stop = threading.Event()
        threading.Timer(0.3, stop.set).start()
        assert Pump(cam, [Collecting()]).run(stop).status == INTERRUPTED
    describe(camera("Silent", [{"pixelFormat": "YUY2", "width": 64, "height": 48, "frameRate": [1, 5]}],
                    pacing="frameRate"))  # fmt: skip
    with Camera(0) as cam:
        cam.read(timeout=DEADLINE_S)
        result = Pump(cam, [Collecting()], timeout=0.5).run()
    assert (result.status, result.error) == (NO_FRAMES, "no frame within 0.5 s")
    describe(colour)
    with Camera(0) as cam:
        threading.Timer(0.3, describe).start()  # unplugged
        result = Pump(cam, [Collecting()]).run()
    assert result.status == DISCONNECTED and "is gone" in result.error


def test_with_reconnect_the_outputs_see_the_gap_and_frames_of_the_same_mode_after_it(describe, colour):
    mine = Collecting()
    with Camera(serial="PUMP-1") as cam:
        cam.set_format(32, 24, "UYVY")
        cam.controls["brightness"] = 201
        stop = threading.Event()
        pump = Pump(cam, [mine], reconnect=True)
        running = threading.Thread(target=lambda: results.append(pump.run(stop)))
        results: list[Any] = []
        running.start()
        time.sleep(0.3)
        describe()  # unplugged
        deadline = time.monotonic() + DEADLINE_S
        while "gap" not in mine.kinds() and time.monotonic() < deadline:
            time.sleep(0.05)
        replugged = time.monotonic()
        describe(camera("Other", pacing="frameRate"), colour)  # back, at another index
        while mine.kinds().count("write") < mine.kinds().index("gap") + 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        stop.set()
        running.join(DEADLINE_S)
        assert not cam.reconnect, "the pump switched reconnect on for its run only"
        assert (cam.format.pixel_format, cam.format.width, cam.format.height) == ("UYVY", 32, 24)
        assert cam.controls["brightness"].value == 201
    (result,) = results
    assert result.status == INTERRUPTED and result.reconnects == 1
    (gap,) = result.gaps
    assert "still waiting" in gap.reason and gap.ended is not None and gap.began <= replugged <= gap.ended
    kinds = mine.kinds()
    assert kinds.count("resumed") == 1 and kinds.index("gap") < kinds.index("resumed") < len(kinds) - 2
    assert kinds[-1] == "close"


def test_several_pumps_run_at_once_each_with_its_result(describe, tmp_path):
    describe(camera("Left", serial="L-1", pacing="frameRate"), camera("Right", serial="R-1", pacing="frameRate"))
    (tmp_path / "left").mkdir()
    with Camera(serial="L-1") as left, Camera(serial="R-1") as right:
        files = ImageFiles(tmp_path / "left")
        results, interrupted = run_pumps([Pump(left, [files], count=4), Pump(right, [Collecting()], count=6)])
    assert not interrupted
    assert [(r.camera.serial, r.status, r.frames) for r in results] == [("L-1", DONE, 4), ("R-1", DONE, 6)]
    assert sorted(p.name for p in (tmp_path / "left").iterdir()) == [f"frame-{n:05d}.png" for n in range(4)]
    assert [w.path for w in files.files] == [str(tmp_path / "left" / f"frame-{n:05d}.png") for n in range(4)]
