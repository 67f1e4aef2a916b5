"""Emulated UVC cameras under uvcvideo served over RTSP on loopback and read
back by FFmpeg (PyAV) in another process, as a client on another machine
would: MJPG passed through untouched, raw frames encoded to H.264, RTP
timestamps from the kernel's capture times, and a camera unplugged while it
streams."""

from __future__ import annotations

import hashlib
import json
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any

import pytest

from conftest import DESK, IN_VM, MJPEG
from lumora_kit import Camera, Frame
from lumora_kit.stream import GStreamerMissingError, RtspServer
from lumora_kit.stream.gstreamer import load
from uvcemu import pictures

try:
    load()
except GStreamerMissingError as missing:
    if IN_VM:
        raise  # the VM sees the host's packages: they must be there
    pytest.skip(f"GStreamer is not installed: {missing}", allow_module_level=True)

CLIENT = Path(__file__).parents[1] / "kit" / "rtsp_client.py"
sys.path.insert(0, str(CLIENT.parent))
from rtsp_client import scan_of  # noqa: E402

# Generous: Python and GStreamer start slowly in the emulated machine, and a
# replug waits for uvcvideo to probe every control.
DEADLINE_S = 120.0
RTP_CLOCK_HZ = 90_000
FPS = 30
INTERVAL_TICKS = RTP_CLOCK_HZ // FPS
SERIALS = {DESK: "EMU-DESK-1", MJPEG: "EMU-MJPEG-1"}


def sent_scans(uvc) -> dict[str, int]:
    """The picture index of each JPEG scan the MJPEG camera sends at
    320x240: the bytes RTP/JPEG carries as they are (a receiver rebuilds
    the headers around them)."""
    made = pictures.jpeg_pictures(320, 240, uvc.descriptions[MJPEG]["pictures"])
    return {hashlib.sha256(scan_of(p)).hexdigest(): index for index, p in enumerate(made)}


class Recorded:
    """A camera whose JPEG scans are remembered with their capture times
    as the server reads them."""

    def __init__(self, cam: Camera) -> None:
        self._cam = cam
        self.sent: dict[str, list[float]] = {}

    def __getattr__(self, name: str) -> Any:
        return getattr(self._cam, name)

    def read(self, timeout: float | None = None) -> Frame:
        frame = self._cam.read(timeout)
        scan = hashlib.sha256(scan_of(frame.image.tobytes())).hexdigest()
        self.sent.setdefault(scan, []).append(frame.timestamp)
        return frame


class Child:
    """A child process whose output lines are read as they come, on a
    thread of their own, so that waiting for one has a deadline."""

    def __init__(self, args: list[str], *, from_stderr: bool = False) -> None:
        pipe = {"stderr": subprocess.PIPE} if from_stderr else {"stdout": subprocess.PIPE}
        self.process = subprocess.Popen(args, text=True, **pipe)
        self._stream = self.process.stderr if from_stderr else self.process.stdout
        self._lines: queue.Queue[str | None] = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        for line in self._stream:
            self._lines.put(line)
        self._lines.put(None)

    def line(self) -> str:
        """The next line; "" once the output ended."""
        try:
            line = self._lines.get(timeout=DEADLINE_S)
        except queue.Empty:
            pytest.fail(f"no line from {self.process.args[1:3]} in {DEADLINE_S:g} s")
        return "" if line is None else line

    def rest(self) -> list[str]:
        """Every line left, once the process ended."""
        self.process.wait(timeout=DEADLINE_S)
        lines = []
        while line := self.line():
            lines.append(line)
        return lines

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def start_client(url: str, count: int, *args: str) -> Child:
    return Child([sys.executable, str(CLIENT), url, str(count), "--timeout", str(DEADLINE_S), *args])


def frames_of(lines: list[str]) -> list[dict[str, Any]]:
    """The frames among a client's lines; it must not have ended."""
    assert all(lines), "the client's output ended"
    parsed = [json.loads(line) for line in lines]
    assert "end" not in parsed[-1], parsed[-1]
    return [p for p in parsed if "pts" in p]


def test_mjpg_reaches_a_client_as_the_camera_sent_it_stamped_with_capture_times(uvc):
    expected = sent_scans(uvc)
    with Camera(serial=SERIALS[MJPEG]) as cam:
        cam.set_format(320, 240, "MJPG", fps=FPS)
        recorded = Recorded(cam)
        server = RtspServer("127.0.0.1", 0)
        server.add_camera(recorded, "cam0")
        server.start()
        loop = threading.Thread(target=server.run, daemon=True)
        loop.start()
        client = start_client(server.urls()["cam0"], 30, "--decode")
        try:
            received = [json.loads(line) for line in client.rest()]
        finally:
            client.stop()
            server.stop()
            loop.join(DEADLINE_S)
            server.close()
    assert received[0] == {"codec": "mjpeg"} and received[-1] == {"end": "count"}, received[-1]
    frames = received[1:-1]
    assert len(frames) == 30
    assert all((f["width"], f["height"]) == (320, 240) for f in frames)
    # Every scan is one of the camera's pictures, byte for byte, and one
    # lumora read; the pictures come in the camera's order (a frame dropped
    # at the source on a loaded machine skips one, none repeats).
    indices = [expected[f["scan"]] for f in frames]
    assert all(f["scan"] in recorded.sent for f in frames)
    count = len(expected)
    steps = [(b - a) % count for a, b in zip(indices, indices[1:])]
    assert 0 not in steps, indices
    for a, b, frames_between in zip(frames, frames[1:], steps):
        rtp_step = b["pts"] - a["pts"]
        # The RTP clock is the capture clock: the step is the one between
        # the kernel's capture times of two frames lumora read ...
        assert any(abs(rtp_step - round((tb - ta) * RTP_CLOCK_HZ)) <= 1
                   for ta in recorded.sent[a["scan"]] for tb in recorded.sent[b["scan"]] if tb > ta)
        # ... which are as many frame intervals apart as the camera sent frames.
        assert round(rtp_step / INTERVAL_TICKS) == frames_between, (rtp_step, frames_between)


@pytest.fixture
def replugged(uvc):
    """The emulated cameras, each plugged back in after the test if it
    unplugged one."""
    yield uvc
    for camera in (DESK, MJPEG):
        if not uvc.state(camera)["plugged"]:
            uvc.plug(camera)


def start_command(*args: str) -> tuple[Child, str]:
    command = Child([sys.executable, "-m", "lumora_kit", "stream", *args, "--rtsp", "127.0.0.1:0"],
                    from_stderr=True)  # fmt: skip
    line = command.line()
    if "streaming" not in line:
        command.stop()
        pytest.fail(line + "".join(command.rest()))
    return command, line.rsplit(" at ", 1)[1].strip()


@pytest.mark.parametrize(
    "camera, identity, mode, codec",
    [(MJPEG, "node", ("MJPG", "320x240"), "mjpeg"), (DESK, "serial", ("YUY2", "320x240"), "h264")],
)  # fmt: skip
def test_the_command_serves_a_camera_whose_unplug_ends_its_stream(replugged, camera, identity, mode, codec):
    uvc = replugged
    which = uvc.node(camera) if identity == "node" else f"serial={SERIALS[camera]}"
    command, url = start_command(which, "--format", mode[0], "--size", mode[1], "--fps", str(FPS))
    client = start_client(url, 1_000_000, "--decode")
    try:
        lines = [client.line() for _ in range(11)]
        assert json.loads(lines[0]) == {"codec": codec}, lines
        frames = frames_of(lines)
        assert len(frames) == 10 and all((f["width"], f["height"]) == (320, 240) for f in frames)
        if codec == "mjpeg":  # the camera's own scans, byte for byte
            expected = sent_scans(uvc)
            assert all(f["scan"] in expected for f in frames)
        # FFmpeg gives the first H.264 frames no time or a repeated one,
        # before it has the stream's timing.
        timed = frames[2:]
        assert all(b["pts"] > a["pts"] for a, b in zip(timed, timed[1:])), frames
        uvc.unplug(camera)
        end = client.rest()[-1]
        err = "".join(command.rest())
    finally:
        client.stop()
        command.stop()
    # The client's session ended as a stream ends, not by a time-out, and
    # the command, whose only camera went, says why and fails.
    assert json.loads(end) == {"end": "eof"}
    assert command.process.returncode == 1 and "is gone" in err, err


def test_with_reconnect_a_replugged_camera_streams_on_to_the_same_client(replugged):
    uvc = replugged
    command, url = start_command(f"serial={SERIALS[MJPEG]}", "--format", "MJPG", "--size", "320x240",
                                 "--fps", str(FPS), "--reconnect")  # fmt: skip
    client = start_client(url, 1_000_000)
    try:
        assert json.loads(client.line()) == {"codec": "mjpeg"}
        before = frames_of([client.line() for _ in range(5)])
        uvc.unplug(MJPEG)
        unplugged = time.monotonic()
        uvc.plug(MJPEG)
        away_ticks = (time.monotonic() - unplugged) * RTP_CLOCK_HZ
        # The frames that were on their way, then the gap: the RTP clock went
        # on with the capture clock, so one step spans at least the time the
        # camera was away.
        frames = before
        while len(frames) < 2 or frames[-1]["pts"] - frames[-2]["pts"] < away_ticks:
            frames += frames_of([client.line()])
        after = frames_of([client.line() for _ in range(10)])
        assert command.process.poll() is None  # the server stayed up through the gap
    finally:
        client.stop()
        command.process.send_signal(signal.SIGTERM)
        command.rest()
        command.stop()
    # After it, frames a frame interval apart (or a few, on a loaded
    # machine), each one of the camera's pictures.
    expected = sent_scans(uvc)
    assert len(after) == 10 and all(f["scan"] in expected for f in after)
    steps = [b["pts"] - a["pts"] for a, b in zip([frames[-1], *after], after)]
    assert all(round(step / INTERVAL_TICKS) >= 1 for step in steps), steps
