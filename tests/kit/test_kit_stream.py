"""Cameras served over RTSP, read back by FFmpeg (PyAV) in another process
as a client on another machine would."""

from __future__ import annotations

import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import av
import numpy as np
import pytest

from kit_support import camera
from lumora_kit import Camera, Format, Frame
from lumora_kit.stream import Credentials, GStreamerMissingError, RtspServer, StreamError
from lumora_kit.stream.gstreamer import load
from lumora_kit.stop_signals import STOP_SIGNALS

try:
    load()
except GStreamerMissingError as missing:
    pytest.skip(f"GStreamer is not installed: {missing}", allow_module_level=True)

CLIENT = Path(__file__).with_name("rtsp_client.py")
DEADLINE_S = 60
RTP_CLOCK_HZ = 90_000
PACED = {"pacing": "frameRate"}
MJPG_MODE = [{"pixelFormat": "MJPG", "width": 320, "height": 240, "frameRate": 30}]
YUY2_MODE = [{"pixelFormat": "YUY2", "width": 320, "height": 240, "frameRate": 30}]


class Recorded:
    """A camera whose frames are remembered as the server reads them: each
    JPEG's scan (its SHA-256) with its capture time, in order."""

    def __init__(self, cam: Camera) -> None:
        self._cam = cam
        self.sent: dict[str, tuple[int, float]] = {}

    def __getattr__(self, name: str) -> Any:
        return getattr(self._cam, name)

    def read(self, timeout: float | None = None) -> Frame:
        frame = self._cam.read(timeout)
        if frame.pixel_format == "MJPG":
            scan = _scan_of(frame.image.tobytes())
            self.sent[hashlib.sha256(scan).hexdigest()] = (len(self.sent), frame.timestamp)
        return frame


def _scan_of(jpeg: bytes) -> bytes:
    sys.path.insert(0, str(CLIENT.parent))
    from rtsp_client import scan_of

    return scan_of(jpeg)


def read_stream(url: str, count: int, *args: str) -> list[dict[str, Any]]:
    """What a client in another process received: one dict per frame, the
    last one {"end": reason}."""
    result = subprocess.run([sys.executable, str(CLIENT), url, str(count), *args], capture_output=True,
                            text=True, timeout=DEADLINE_S, check=True)  # fmt: skip
    return [json.loads(line) for line in result.stdout.splitlines()]


class Serving:
    def __init__(self, server: RtspServer, cam: Recorded) -> None:
        self.server, self.camera = server, cam
        self.url = server.urls()["cam0"]


@pytest.fixture
def serving(describe: Any, request: pytest.FixtureRequest) -> Iterator[Serving]:
    """A virtual camera served on loopback by a server running in this
    process; the mode (and credentials) come from the test's parameter."""
    formats, credentials = getattr(request, "param", (MJPG_MODE, None))
    describe(camera("Streamed", formats, **PACED))
    with Camera(0) as cam:
        recorded = Recorded(cam)
        server = RtspServer("127.0.0.1", 0, credentials=credentials)
        server.add_camera(recorded, "cam0")
        server.start()
        loop = threading.Thread(target=server.run, daemon=True)
        loop.start()
        try:
            yield Serving(server, recorded)
        finally:
            server.stop()
            loop.join(DEADLINE_S)
            server.close()


def test_mjpg_is_passed_through_with_capture_times_as_rtp_timestamps(serving):
    received = read_stream(serving.url, 20)
    assert received[0] == {"codec": "mjpeg"} and received[-1] == {"end": "count"}
    frames = received[1:-1]
    assert len(frames) == 20
    # Every scan arrived as the camera made it, in order (a loaded machine
    # may drop one at the source rather than fall behind).
    sent = [serving.camera.sent[f["scan"]] for f in frames]
    positions = [position for position, _ in sent]
    assert positions == sorted(set(positions))
    # The RTP clock runs with the capture clock: each step is the capture step.
    for (_, captured), f in zip(sent, frames):
        expected = round((captured - sent[0][1]) * RTP_CLOCK_HZ)
        assert abs((f["pts"] - frames[0]["pts"]) - expected) <= 1


@pytest.mark.parametrize("serving", [(YUY2_MODE, None)], indirect=True)
def test_raw_frames_are_encoded_to_h264(serving):
    received = read_stream(serving.url, 15, "--decode")
    assert received[0] == {"codec": "h264"} and received[-1] == {"end": "count"}
    assert all((f["width"], f["height"]) == (320, 240) for f in received[1:-1])




class RecordingCamera(Camera):
    """A kit Camera that remembers the scan of each JPEG it reads, and
    whether it read it into memory the server gave it."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.sent: list[str] = []
        self.reads_into = 0

    def read(self, timeout: float | None = None, **kwargs: Any) -> Frame:
        frame = super().read(timeout, **kwargs)
        self.sent.append(hashlib.sha256(_scan_of(frame.image.tobytes())).hexdigest())
        self.reads_into += kwargs.get("out") is not None
        return frame


def test_a_camera_reads_into_the_buffers_that_go_out_and_they_arrive_whole(describe):
    describe(camera("Streamed", MJPG_MODE, **PACED))
    with RecordingCamera(0) as cam:
        server = RtspServer("127.0.0.1", 0)
        server.add_camera(cam, "cam0")
        server.start()
        loop = threading.Thread(target=server.run, daemon=True)
        loop.start()
        try:
            received = read_stream(server.urls()["cam0"], 20)
        finally:
            server.stop()
            loop.join(DEADLINE_S)
            server.close()
    frames = received[1:-1]
    assert received[-1] == {"end": "count"} and len(frames) == 20
    # Each scan as the camera read it, in order, in memory of GStreamer's.
    positions = [cam.sent.index(f["scan"]) for f in frames]
    assert positions == sorted(set(positions))
    assert cam.reads_into >= 20

class StillCamera:
    """A stand-in camera sending one JPEG over and over at 30 fps."""

    def __init__(self, jpeg: bytes) -> None:
        self.format = Format("MJPG", 320, 240, 30.0, (30, 1))
        self.info = None  # no camera of the module's behind it
        self._jpeg = np.frombuffer(jpeg, np.uint8)
        self._sequence = 0

    def read(self, timeout: float | None = None) -> Frame:
        time.sleep(1 / 30)
        self._sequence += 1
        return Frame(self._jpeg, 320, 240, "MJPG", self._jpeg.size, self._sequence, time.monotonic())


@pytest.mark.parametrize("kind, colorspace, subsampling", [("4:4:4", "RGB", "444"), ("greyscale", "GRAY", "444")])
def test_mjpg_rtp_jpeg_cannot_carry_is_reencoded_and_said_so(kind, colorspace, subsampling):
    # GStreamer's payloader drops such frames without a word: a client
    # would get nothing at all.
    import simplejpeg

    image = np.random.default_rng(0).integers(0, 256, (240, 320, 3 if colorspace == "RGB" else 1), np.uint8)
    jpeg = simplejpeg.encode_jpeg(image, quality=90, colorspace=colorspace, colorsubsampling=subsampling)
    server = RtspServer("127.0.0.1", 0)
    server.add_camera(StillCamera(jpeg), "cam0")
    with pytest.warns(RuntimeWarning, match=f"the camera's MJPG is {kind}, which RTP/JPEG cannot carry"):
        server.start()
        loop = threading.Thread(target=server.run, daemon=True)
        loop.start()
        try:
            received = read_stream(server.urls()["cam0"], 5, "--decode")
        finally:
            server.stop()
            loop.join(DEADLINE_S)
            server.close()
    assert received[0] == {"codec": "mjpeg"} and received[-1] == {"end": "count"}, received
    assert [(f["width"], f["height"]) for f in received[1:-1]] == [(320, 240)] * 5

def _stalled_client(url: str) -> socket.socket:
    """An RTSP client over TCP that sets up and plays the stream, then never
    reads what the server sends."""
    host, port = url.removeprefix("rtsp://").split("/")[0].rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=DEADLINE_S)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    session = ""
    for sequence, (method, target, headers) in enumerate(
        [("DESCRIBE", url, "Accept: application/sdp\r\n"),
         ("SETUP", f"{url}/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
         ("PLAY", url, "")], start=1):  # fmt: skip
        sock.sendall(f"{method} {target} RTSP/1.0\r\nCSeq: {sequence}\r\n{headers}{session}\r\n".encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            reply += sock.recv(1)
        head, _, _ = reply.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        assert lines[0].endswith("200 OK"), lines
        fields = dict(line.split(": ", 1) for line in lines[1:])
        if "Content-Length" in fields:
            sock.recv(int(fields["Content-Length"]), socket.MSG_WAITALL)
        if "Session" in fields:
            session = f"Session: {fields['Session'].split(';')[0]}\r\n"
    return sock


def test_a_stalled_client_delays_nobody(serving):
    stalled = _stalled_client(serving.url)
    try:
        received = read_stream(serving.url, 90)
    finally:
        stalled.close()
    frames = received[1:-1]
    assert received[-1] == {"end": "count"} and len(frames) == 90
    # A frame interval is 3000 ticks at 30 fps: none went missing.
    steps = [b["pts"] - a["pts"] for a, b in zip(frames, frames[1:])]
    assert max(steps) <= 2 * 3000, steps


VIEWER = Credentials("viewer", "correct horse")


@pytest.mark.parametrize("serving", [(MJPG_MODE, VIEWER)], indirect=True)
@pytest.mark.parametrize(
    "login, answered",
    [((), False), (("--user", "viewer", "--password", "wrong"), False),
     (("--user", "viewer", "--password", "correct horse"), True)],
)  # fmt: skip
def test_credentials_are_required_once_set(serving, login, answered):
    received = read_stream(serving.url, 3, *login)
    if answered:
        assert received[-1] == {"end": "count"}
    else:
        assert received == [{"end": received[0]["end"]}] and "401" in received[0]["end"]


def test_paths_other_than_the_cameras_are_not_found(serving):
    received = read_stream(serving.url.replace("/cam0", "/cam0/../etc"), 1)
    assert len(received) == 1 and "404" in received[0]["end"]


@pytest.mark.parametrize(
    "host, credentials, anonymous, refused",
    [("127.0.0.1", None, False, False), ("localhost", None, False, False), ("::1", None, False, False),
     ("0.0.0.0", None, False, True), ("192.0.2.1", None, False, True), ("0.0.0.0", VIEWER, False, False),
     ("0.0.0.0", None, True, False)],
)  # fmt: skip
def test_other_machines_are_let_in_only_with_credentials_or_said_so(host, credentials, anonymous, refused):
    if refused:
        with pytest.raises(StreamError, match="LUMORA_RTSP_CREDENTIALS"):
            RtspServer(host, 0, credentials=credentials, anonymous=anonymous)
    else:
        RtspServer(host, 0, credentials=credentials, anonymous=anonymous)  # nothing listens until start()


def test_the_password_never_shows():
    assert "correct horse" not in repr(VIEWER)


# -- the command ----------------------------------------------------------------


def _start_command(*args: str) -> tuple[subprocess.Popen[str], str]:
    process = subprocess.Popen([sys.executable, "-m", "lumora_kit", "stream", *args], stderr=subprocess.PIPE,
                               text=True)  # fmt: skip
    assert process.stderr is not None
    line = process.stderr.readline()
    assert "streaming" in line, line + process.stderr.read()
    return process, line.rsplit(" at ", 1)[1].strip()


def test_an_unplugged_camera_ends_its_stream_and_the_command(describe):
    path = describe(camera("Leaving", MJPG_MODE, **PACED))
    process, url = _start_command("0", "--rtsp", "127.0.0.1:0")
    try:
        client = subprocess.Popen([sys.executable, str(CLIENT), url, "100000"], stdout=subprocess.PIPE, text=True)
        assert client.stdout is not None
        assert "codec" in client.stdout.readline()
        client.stdout.readline()  # a frame arrived
        describe(camera("Another", MJPG_MODE, **PACED))  # the first one is unplugged
        out, _ = client.communicate(timeout=DEADLINE_S)
        _, err = process.communicate(timeout=DEADLINE_S)
    finally:
        process.kill()
    assert json.loads(out.splitlines()[-1]) == {"end": "eof"}
    assert process.returncode == 1 and "is gone" in err, err
    assert path.exists()


def _start_command_serving(*args: str, cameras: int) -> tuple[subprocess.Popen[str], list[str]]:
    process = subprocess.Popen([sys.executable, "-m", "lumora_kit", "stream", *args], stderr=subprocess.PIPE,
                               text=True)  # fmt: skip
    assert process.stderr is not None
    lines = [process.stderr.readline() for _ in range(cameras)]
    assert all("streaming" in line for line in lines), "".join(lines) + process.stderr.read()
    return process, [line.rsplit(" at ", 1)[1].strip() for line in lines]


def test_several_cameras_are_served_at_once_each_in_its_own_mode(describe):
    describe(camera("Left", MJPG_MODE, **PACED), camera("Right", YUY2_MODE, **PACED))
    process, urls = _start_command_serving("0", "1", "--rtsp", "127.0.0.1:0", cameras=2)
    try:
        assert [url.rsplit("/", 1)[1] for url in urls] == ["cam0", "cam1"]
        left, right = read_stream(urls[0], 10), read_stream(urls[1], 10, "--decode")
    finally:
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=DEADLINE_S)
    assert left[0] == {"codec": "mjpeg"} and left[-1] == {"end": "count"}
    assert right[0] == {"codec": "h264"} and right[-1] == {"end": "count"}


def test_a_replugged_camera_streams_on_with_reconnect(describe):
    plugged = camera("Coming back", MJPG_MODE, serial="BACK-1", **PACED)
    describe(plugged)
    process, (url,) = _start_command_serving("0", "--rtsp", "127.0.0.1:0", "--reconnect", cameras=1)
    try:
        client = subprocess.Popen([sys.executable, str(CLIENT), url, "60"], stdout=subprocess.PIPE, text=True)
        assert client.stdout is not None
        assert "codec" in client.stdout.readline()
        client.stdout.readline()  # streaming
        describe(camera("Another", MJPG_MODE, **PACED))  # unplugged ...
        time.sleep(1.5)
        describe(plugged)  # ... and back, at the same index
        out, _ = client.communicate(timeout=DEADLINE_S)
        assert json.loads(out.splitlines()[-1]) == {"end": "count"}
        assert process.poll() is None  # the server stayed up through the gap
    finally:
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=DEADLINE_S)


@pytest.mark.parametrize("stop", STOP_SIGNALS)
def test_the_command_stops_on_each_stop_signal(describe, stop):
    describe(camera("Stopped", MJPG_MODE, **PACED))
    process, _ = _start_command("0", "--rtsp", "127.0.0.1:0")
    process.send_signal(stop)
    _, err = process.communicate(timeout=DEADLINE_S)
    assert process.returncode == 130, err


@pytest.mark.parametrize(
    "args, status, message",
    [(["--rtsp", "localhost:http"], 2, "is not [HOST:]PORT"),
     (["--rtsp", "0.0.0.0:0"], 1, "other machines can reach 0.0.0.0"),
     (["--rtsp", "127.0.0.1:0", "--credentials-file", "{open_file}"], 1, "others can read or write it"),
     (["--rtsp", "127.0.0.1:0", "--credentials-file", "{bad_file}"], 1, "expected USER:PASSWORD")],
)  # fmt: skip
def test_the_command_refuses_what_it_cannot_serve_safely(describe, tmp_path, args, status, message):
    describe(camera("Refusing", MJPG_MODE))
    open_file, bad_file = tmp_path / "open", tmp_path / "bad"
    open_file.write_text("viewer:pw\n")
    open_file.chmod(0o644)
    bad_file.write_text("no colon here\n")
    bad_file.chmod(0o600)
    args = [a.format(open_file=open_file, bad_file=bad_file) for a in args]
    result = subprocess.run([sys.executable, "-m", "lumora_kit", "stream", "0", *args], capture_output=True,
                            text=True, timeout=DEADLINE_S, env={**os.environ, "LUMORA_RTSP_CREDENTIALS": ""})  # fmt: skip
    assert result.returncode == status, result.stderr
    assert message in result.stderr and len(result.stderr.splitlines()) == 1, result.stderr
    assert "pw" not in result.stderr


def test_missing_gstreamer_says_what_to_install(tmp_path):
    program = (
        "import sys; sys.modules['gi'] = None\n"
        "from pathlib import Path\n"
        "from lumora_kit.stream import gstreamer\n"
        f"gstreamer._SYSTEM_PACKAGES = Path({str(tmp_path)!r})\n"
        "try:\n    gstreamer.load()\nexcept gstreamer.GStreamerMissingError as error:\n    print(error)\n"
    )
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=DEADLINE_S)
    assert "apt install python3-gi python3-gst-1.0 gir1.2-gst-rtsp-server-1.0" in result.stdout, result.stderr


# -- pushed to a server ---------------------------------------------------------

RECEIVER = Path(__file__).with_name("push_receiver.py")


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


@pytest.mark.parametrize(
    "scheme, pixel_format, codec",
    [("rtsp", "MJPG", "mjpeg"), ("rtsp", "YUY2", "h264"), ("rtmp", "MJPG", "h264"), ("udp", "YUY2", "h264")],
)  # fmt: skip
def test_a_camera_is_pushed_to_a_server(describe, scheme, pixel_format, codec):
    if scheme == "rtmp" and int(av.__version__.split(".")[0]) < 13:
        pytest.skip("PyAV 12's RTMP server (the test's receiver) crashes as it takes a stream")
    describe(camera("Pushed", MJPG_MODE + YUY2_MODE, **PACED))
    url = f"{scheme}://127.0.0.1:{_free_port()}" + ("" if scheme == "udp" else "/live/cam0")
    receiver = subprocess.Popen([sys.executable, str(RECEIVER), url, "15"], stdout=subprocess.PIPE, text=True)
    pusher = None
    try:
        if scheme != "udp":
            time.sleep(1)  # the receiver listens before the pusher connects
        pusher = subprocess.Popen([sys.executable, "-m", "lumora_kit", "stream", "0", "--format", pixel_format,
                                   "--push", url], stderr=subprocess.PIPE, text=True)  # fmt: skip
        out, _ = receiver.communicate(timeout=DEADLINE_S)
        lines = [json.loads(line) for line in out.splitlines()]
        assert lines == [{"codec": codec}, {"frames": 15, "size": [320, 240]}]
        if scheme != "udp":
            # The server went away: the command says so and ends.
            _, err = pusher.communicate(timeout=DEADLINE_S)
            assert pusher.returncode == 1 and "failed" in err.splitlines()[-1], err
    finally:
        receiver.kill()
        if pusher is not None:
            pusher.kill()
            pusher.wait()


@pytest.mark.parametrize(
    "push, message",
    [("ftp://127.0.0.1/x", "push to rtsp://"), ("rtsp://viewer:hunter2@127.0.0.1:1/x", "rtsp://viewer:***@127.0.0.1:1/x")],
)  # fmt: skip
def test_a_push_that_cannot_go_says_why_without_the_password(describe, push, message):
    describe(camera("Nowhere", MJPG_MODE))
    result = subprocess.run([sys.executable, "-m", "lumora_kit", "stream", "0", "--push", push], capture_output=True,
                            text=True, timeout=DEADLINE_S)  # fmt: skip
    assert result.returncode in (1, 2) and message in result.stderr, result.stderr
    assert "hunter2" not in result.stderr
