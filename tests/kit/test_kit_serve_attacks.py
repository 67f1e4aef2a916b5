"""`lumora serve` under bounded attacks and faults on loopback: connections
that never finish, snapshot floods, requests that used to raise, HEAD on the
stream, watchers of a format the preview cannot show, a replug that brings
another camera, a stalled camera, refused control reads and malformed
requests. Every count and wait is bounded."""

from __future__ import annotations

import asyncio
import json
import logging
import os
import socket
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import lumora_kit
import lumora_kit.serve.app
from kit_support import camera
from lumora_kit import Camera
from panel_support import PanelThread, Stream, request, stalling_reads

DEADLINE_S = 30


def wait_for(check: Callable[[], Any], what: str, deadline_s: float = DEADLINE_S) -> Any:
    deadline = time.monotonic() + deadline_s
    while not (result := check()):
        assert time.monotonic() < deadline, what
        time.sleep(0.05)
    return result


def status(running: PanelThread) -> dict[str, Any]:
    return request(running, "GET", "/api/status").json()


def request_log() -> Any:
    from lumora_kit.serve import request_log  # the panel's (imported here: a test of the old panel fails, not errs)

    return request_log


def exchange(port: int, data: bytes, limit: int = 4 << 20) -> bytes:
    """What the panel answers to `data` until it closes (or sends `limit`
    bytes, or DEADLINE_S passes)."""
    answer = b""
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S) as connection:
        connection.sendall(data)
        try:
            while len(answer) < limit and (chunk := connection.recv(65536)):
                answer += chunk
        except TimeoutError:
            pass
    return answer


# -- connections that never finish ---------------------------------------------


def _lumora() -> list[str]:
    script = Path(sys.executable).parent / "lumora"
    return [str(script)] if script.exists() else [sys.executable, "-m", "lumora_kit"]


FILE_LIMIT = 128  # the panel then holds at most 32 connections
BUSY = b"HTTP/1.1 503 Service Unavailable\r\n"
IDLE_SOCKETS = 200


def test_connections_that_never_finish_are_dropped_and_the_panel_answers(describe, tmp_path):
    resource = pytest.importorskip("resource")  # the open-file limit is lowered for the server only
    describe(camera("Idle Camera", pacing="frameRate"))
    errors = (tmp_path / "stderr.txt").open("w+")
    server = subprocess.Popen(
        [*_lumora(), "serve", "0", "--port", "0"], stderr=errors,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT)),
    )  # fmt: skip
    idle: list[socket.socket] = []
    try:
        line = wait_for(lambda: (tmp_path / "stderr.txt").read_text(), "the panel says where it serves")
        port = int(line.split("http://127.0.0.1:")[1].split("/")[0])
        for number in range(IDLE_SOCKETS):  # half a request each, or nothing at all
            sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_S)
            sock.sendall(b"GET /api/sta" if number % 2 else b"")
            idle.append(sock)
        time.sleep(2 * lumora_kit.serve.connections.GRACE_S)  # idle long enough to be evicted
        # The panel still answers, on a connection of its own, while the idle ones are there.
        answer = exchange(port, f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        assert answer.startswith(b"HTTP/1.1 200 "), answer[:200]
        # And closes every idle one: the oldest evicted, those beyond the
        # limit told so, the others after a few seconds.
        for sock in idle:
            sock.settimeout(DEADLINE_S)
            said = b""
            try:
                while chunk := sock.recv(4096):
                    said += chunk
            except ConnectionResetError:
                pass
            assert said == b"" or said.startswith(BUSY), said
        assert len(os.listdir(f"/proc/{server.pid}/fd")) < FILE_LIMIT // 2
    finally:
        for sock in idle:
            sock.close()
        server.terminate()
        server.wait(DEADLINE_S)
        errors.close()
    said = (tmp_path / "stderr.txt").read_text()
    assert "Too many open files" not in said and "Traceback" not in said, said[:2000]


def test_a_body_that_does_not_arrive_is_answered_408(panel):
    head = (f"POST /api/controls HTTP/1.1\r\nHost: {panel.host}\r\nContent-Type: application/json\r\n"
            "Content-Length: 100\r\n\r\n")  # fmt: skip
    answer = exchange(panel.port, head.encode() + b'{"bright')
    assert answer.startswith(b"HTTP/1.1 408 "), answer[:200]
    assert json.loads(answer.split(b"\r\n\r\n", 1)[1])["error"] == "the body did not arrive within 5 s"


# -- snapshots -------------------------------------------------------------------


SNAPSHOTS = 40


@pytest.mark.parametrize("path, encoder", [("/snapshot.jpg", "_full_jpeg"), ("/snapshot.png", "_png")])
def test_concurrent_snapshots_share_one_frame_and_encoding(describe, monkeypatch, path, encoder):
    # Every request arrives while the first snapshot is being encoded: they
    # all get that one, and only one frame is copied and encoded.
    describe(camera("Snapshot Camera", [{"pixelFormat": "YUY2", "width": 640, "height": 480}], pacing="frameRate"))
    encoded = []
    release = threading.Event()
    encode = getattr(lumora_kit.serve.app, encoder)

    def held(frame: Any) -> bytes:
        encoded.append(frame.sequence)
        release.wait(DEADLINE_S)
        return encode(frame)

    monkeypatch.setattr(lumora_kit.serve.app, encoder, held)
    with Camera(0) as cam, PanelThread(cam) as running:
        connections = running.panel._runner.app[lumora_kit.serve.app.CONNECTIONS]  # type: ignore[union-attr]
        replies: list[Any] = []
        threads = [threading.Thread(target=lambda: replies.append(request(running, "GET", path))) for _ in range(SNAPSHOTS)]
        for thread in threads:
            thread.start()
        wait_for(lambda: connections.busy == SNAPSHOTS, "every snapshot request is in")
        release.set()
        for thread in threads:
            thread.join(DEADLINE_S)
    assert [reply.status for reply in replies] == [200] * SNAPSHOTS
    assert len({reply.body for reply in replies}) == 1
    assert len(encoded) == 1


# -- requests that raised --------------------------------------------------------


def _raw_request(running: PanelThread, method: str, path: str, host: str, body: bytes = b"") -> bytes:
    head = f"{method} {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n"
    if body:
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    return exchange(running.port, head.encode() + b"\r\n" + body)


FORMAT_PREFIX = b'{"pixel_format": "UYVY", "width": 64, "height": 48, '


@pytest.mark.parametrize(
    "method, path, host, body, status, reason",
    [
        ("GET", "/api/status", "127.0.0.1:\u00b2", b"", 421, "this server answers to its own address only"),
        ("GET", "/api/controls", "127.0.0.1:\u0663\u0663", b"", 421, "this server answers to its own address only"),
        ("POST", "/api/controls", "{host}", b'{"brightness": ' + b"1" * 5000 + b"}", 400, "the body is not JSON: Exceeds"),
        ("POST", "/api/format", "{host}", FORMAT_PREFIX + b'"fps": 1' + b"0" * 400 + b"}", 400,
         "fps is a number of frames a second, not one of 401 digits"),
        ("POST", "/api/format", "{host}", FORMAT_PREFIX + b'"fps": 1e400}', 400, "fps is a number of frames a second"),
    ],
    ids=["superscript port", "arabic-indic port", "5000 digits", "400-digit fps", "infinite fps"],
)  # fmt: skip
def test_requests_that_raised_are_answered_with_the_reason(panel, capsys, method, path, host, body, status, reason):
    answer = _raw_request(panel, method, path, host.format(host=panel.host).encode().decode(), body)
    assert answer.startswith(f"HTTP/1.1 {status} ".encode()), answer[:300]
    assert json.loads(answer.split(b"\r\n\r\n", 1)[1])["error"].startswith(reason)
    assert "Traceback" not in capsys.readouterr().err
    assert request(panel, "GET", "/api/formats").json()["current"]["pixel_format"] == "YUY2"


# -- HEAD on the stream ----------------------------------------------------------


def test_head_on_the_stream_sends_headers_only_and_the_next_request_is_answered(panel):
    pipelined = (f"HEAD /stream.mjpg HTTP/1.1\r\nHost: {panel.host}\r\n\r\n"
                 f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\nConnection: close\r\n\r\n")  # fmt: skip
    answer = exchange(panel.port, pipelined.encode())
    head, _, rest = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 ") and b"multipart/x-mixed-replace; boundary=lumoraframe" in head
    assert rest.startswith(b"HTTP/1.1 200 "), rest[:200]  # no body in between
    assert b'"camera_rate"' in rest


# -- watchers of a format the preview cannot show ----------------------------------


def test_a_stream_of_a_format_the_preview_cannot_show_is_refused_with_the_reason(describe):
    describe(camera("H264 Camera", [{"pixelFormat": "H264", "width": 64, "height": 48}], pacing="frameRate"))
    with Camera(0) as cam, PanelThread(cam) as running:
        for _ in range(20):
            reply = request(running, "GET", "/stream.mjpg")
            assert (reply.status, reply.json()) == (415, {"error": "the preview cannot show H264 frames"})
        assert status(running)["watchers"] == 0


def test_a_switch_to_a_format_the_preview_cannot_show_ends_the_stream_with_the_reason(describe):
    describe(camera("Two Mode Camera", [{"pixelFormat": "YUY2", "width": 64, "height": 48},
                                        {"pixelFormat": "HEVC", "width": 64, "height": 48}], pacing="frameRate"))  # fmt: skip
    with Camera(0) as cam, PanelThread(cam) as running, Stream(running) as stream:
        assert stream.next_part().headers["content-type"] == "image/jpeg"
        assert request(running, "POST", "/api/format", body={"pixel_format": "HEVC", "width": 64, "height": 48}).status == 200
        for _ in range(100):
            part = stream.next_part()
            if part.headers["content-type"] != "image/jpeg":
                break
        assert part.headers["content-type"] == "application/json"
        assert json.loads(part.jpeg) == {"error": "the preview cannot show HEVC frames"}
        with pytest.raises(EOFError):
            stream.next_part()
        wait_for(lambda: status(running)["watchers"] == 0, "the watcher is let go")


def test_a_watcher_that_leaves_while_no_frame_comes_is_not_counted(describe, monkeypatch):
    describe(camera("Stalling Camera", pacing="frameRate"))
    stall = stalling_reads(monkeypatch)
    with Camera(0) as cam, PanelThread(cam) as running:
        with Stream(running) as stream:
            stream.next_part()
            stall.set()
            wait_for(lambda: no_frame_for(running, 0.5), "no frame comes")  # the last one went out long ago
        wait_for(lambda: status(running)["watchers"] == 0, "the watcher that left is let go")


# -- a replug that brings another camera -------------------------------------------


@pytest.mark.parametrize("other_name", ["Other Camera", "Our Camera"], ids=["another model", "a twin"])
def test_a_replugged_panel_reopens_its_own_camera_never_another(describe, other_name):
    ours, other = camera("Our Camera", pacing="frameRate"), camera(other_name, pacing="frameRate")
    describe(ours, other)
    with Camera(0) as cam, PanelThread(cam) as running:
        describe(other)  # ours unplugged: the other one moves up to index 0
        gone = wait_for(lambda: (s := status(running))["failure"] and s, "the panel sees the camera go")
        assert "is gone" in gone["failure"]
        # Several rounds of looking for it: the camera at index 0 is not it.
        wait_for(lambda: status(running)["reopen_tries"] >= 3, "the panel looks for the camera")
        still = status(running)
        assert still["failure"] and still["opened"] == 1, still
        assert request(running, "POST", "/api/controls", body={"brightness": 3}).status == 503
        describe(other, ours)  # back, at index 1 now
        back = wait_for(lambda: not (s := status(running))["failure"] and s, "the panel opens its camera again")
        assert back["opened"] == 2
        assert (back["camera"]["path"], back["camera"]["index"]) == (ours["devicePath"].upper(), 1)


# -- a stalled camera --------------------------------------------------------------


def no_frame_for(running: PanelThread, seconds: float) -> bool:
    before = status(running)["frames_read"]
    time.sleep(seconds)
    return status(running)["frames_read"] == before


def test_a_stalled_camera_shows_as_stalled(describe, monkeypatch):
    describe(camera("Stalling Camera", pacing="frameRate"))
    stall = stalling_reads(monkeypatch)
    with Camera(0) as cam, PanelThread(cam) as running:
        streaming = wait_for(lambda: (s := status(running))["frames_read"] > 30 and s, "frames arrive")
        assert streaming["stalled"] == "" and streaming["frame_age"] < 1 and streaming["camera_rate"] > 0
        stall.set()
        stalled = wait_for(lambda: (s := status(running))["stalled"] and s, "the stall shows")
        assert stalled["stalled"].startswith("no frame from the camera for ")
        assert stalled["frame_age"] >= 1 and stalled["camera_rate"] < streaming["camera_rate"]
        later = wait_for(lambda: (s := status(running))["frame_age"] > 3 and s, "time passes")
        assert later["camera_rate"] < stalled["camera_rate"]
        stall.clear()
        wait_for(lambda: not status(running)["stalled"], "frames again")


# -- refused control reads, methods, malformed requests ------------------------------


@pytest.mark.parametrize("nth, status_code", [(0, 503), (2, 200)], ids=["every read refused", "one read refused"])
def test_a_refused_control_read_is_reported_as_a_refusal(describe, nth, status_code):
    described = camera("Refusing Camera", pacing="frameRate")
    describe(described)
    with Camera(0) as cam, PanelThread(cam) as running:
        describe(described, faults=[{"call": "ControlGet", "nth": nth}])
        lumora_kit.list_cameras()  # the listing arms the fault
        reply = request(running, "GET", "/api/controls")
        assert reply.status == status_code, reply.body
        if status_code == 503:
            assert reply.json()["error"].startswith("the camera refused to read its controls (brightness: ")
        else:
            answer = reply.json()
            assert len(answer["refused"]) == 1 and answer["controls"], answer
            (reason,) = answer["refused"].values()
            assert reason.startswith("the camera refused to read ")


@pytest.mark.parametrize("method", ["GET", "PUT", "DELETE", "POST"])
def test_an_unknown_path_is_404_whatever_the_method(panel, method):
    reply = request(panel, method, "/api/nothing", raw=b"x")
    assert (reply.status, reply.json()) == (404, {"error": "the panel serves its page and its API only"})


@pytest.mark.parametrize("method, path, allowed", [
    ("PUT", "/api/controls", "GET, HEAD, POST"), ("DELETE", "/api/format", "POST"), ("PATCH", "/api/status", "GET, HEAD"),
    ("POST", "/stream.mjpg", "GET, HEAD"),
])  # fmt: skip
def test_an_unknown_method_is_405(panel, method, path, allowed):
    reply = request(panel, method, path, body={"brightness": 1})
    assert reply.status == 405
    assert reply.headers["allow"] == allowed
    assert reply.json()["error"] == f"{path} takes {allowed}, not {method}"


MALFORMED = 200


@pytest.fixture
def fresh_request_log(monkeypatch: pytest.MonkeyPatch) -> None:
    """The panel's request log with a rate limit of its own, none of its
    lines spent by earlier tests."""
    for handler in request_log().request_logger().handlers:
        monkeypatch.setattr(handler, "filters", [request_log().RateLimit()])


def test_malformed_requests_log_one_line_each_at_most_and_no_traceback(panel, capsys, fresh_request_log):
    duplicate_host = f"GET /api/status HTTP/1.1\r\nHost: {panel.host}\r\nHost: {panel.host}\r\nConnection: close\r\n\r\n"
    for _ in range(MALFORMED):
        assert exchange(panel.port, duplicate_host.encode())[:13] in (b"HTTP/1.0 400 ", b"HTTP/1.1 400 ")
    assert request(panel, "GET", "/api/status").status == 200
    lines = capsys.readouterr().err.splitlines()
    assert "Traceback" not in "\n".join(lines)
    assert 1 <= len(lines) <= request_log().LINES_PER_WINDOW, lines
    assert lines[0] == "lumora serve: bad request from 127.0.0.1: Duplicate 'Host' header found."


def test_the_request_log_counts_what_it_leaves_out():
    now = [0.0]
    limit = request_log().RateLimit(clock=lambda: now[0])
    records = [logging.LogRecord("panel", logging.ERROR, __file__, 1, "bad request", None, None) for _ in range(25)]
    assert sum(limit.filter(record) for record in records[:20]) == request_log().LINES_PER_WINDOW
    now[0] += request_log().WINDOW_S
    assert limit.filter(records[20])
    line = request_log().OneLine().format(records[20])
    assert line == f"lumora serve: bad request ({20 - request_log().LINES_PER_WINDOW} more since, not shown)"


def test_the_event_loops_accept_errors_are_one_rate_limited_line_each(capsys, fresh_request_log):
    loop = asyncio.new_event_loop()
    try:
        request_log().log_loop_errors(loop)
        for _ in range(100):  # what the loop reports each time it retries an accept
            loop.call_exception_handler({"message": "socket.accept() out of system resource",
                                         "exception": OSError(24, "Too many open files")})  # fmt: skip
    finally:
        loop.close()
    lines = capsys.readouterr().err.splitlines()
    assert lines == ["lumora serve: socket.accept() out of system resource: [Errno 24] Too many open files"] * 10
