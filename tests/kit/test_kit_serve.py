"""`lumora serve` over HTTP: the page and its files, the preview stream and
snapshots, the controls and formats API, and what the server refuses."""

from __future__ import annotations

import http.client
import json
import os
import socket
import struct
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
import simplejpeg

import lumora
import lumora_kit
import lumora_kit.serve.app
from kit_support import camera
from lumora_kit import Camera
from lumora_kit.serve.guard import ServedAddress
from panel_support import PanelThread, Stream, png_size, request


def module_control(control_id: int) -> tuple[int, bool]:
    """(value, automatic) of a control read through a session of the module's
    own on the panel's camera (a virtual camera's controls are the camera's,
    whoever opened it)."""
    with lumora.Cam.Session(0) as session:
        reading = session.getControl(control_id)
    return reading["value"], reading["automatic"]


BRIGHTNESS, GAMMA, WHITE_BALANCE = 0, 5, 7


# -- the page ------------------------------------------------------------------


@pytest.mark.parametrize(
    "path, kind, holds",
    [("/", "text/html", b'<canvas id="preview"'), ("/panel.js", "text/javascript", b"/stream.mjpg"),
     ("/panel.css", "text/css", b"#preview")],
)  # fmt: skip
def test_serves_the_page_and_its_files(panel, path, kind, holds):
    reply = request(panel, "GET", path)
    assert reply.status == 200
    assert reply.headers["content-type"].startswith(kind)
    assert holds in reply.body
    assert "default-src 'self'" in reply.headers["content-security-policy"]
    assert reply.headers["x-content-type-options"] == "nosniff"
    assert reply.headers["cross-origin-resource-policy"] == "same-origin"


@pytest.mark.parametrize(
    "path",
    ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/static/panel.js", "/static/../app.py",
     "/panel.js/../../cli.py", "/index.html", "/app.py", "//etc/passwd", "/serve/static/index.html"],
)  # fmt: skip
def test_serves_no_other_path(panel, path):
    reply = request(panel, "GET", path)
    assert reply.status == 404
    assert b"root:" not in reply.body and b"import" not in reply.body


# -- what the server refuses ---------------------------------------------------


@pytest.mark.parametrize(
    "host",
    ["attacker.example:{port}", "localhost.attacker.example:{port}", "127.0.0.1", "127.0.0.1:{other}",
     "10.0.0.1:{port}", "", "127.0.0.1:{port}:{port}"],
)  # fmt: skip
@pytest.mark.parametrize("method, path", [("GET", "/"), ("GET", "/api/controls"), ("GET", "/stream.mjpg"),
                                          ("POST", "/api/controls")])  # fmt: skip
def test_refuses_a_host_that_is_not_the_served_address(panel, host, method, path):
    before = module_control(BRIGHTNESS)
    header = host.format(port=panel.port, other=panel.port + 1)
    body = {"brightness": 7} if method == "POST" else None
    reply = request(panel, method, path, body=body, headers={"Host": header})
    assert reply.status == 421
    assert "answers to its own address only" in reply.json()["error"]
    assert module_control(BRIGHTNESS) == before


@pytest.mark.parametrize(
    "served, bound, allowed, refused",
    [
        ("127.0.0.1", "127.0.0.1", ["127.0.0.1:8080", "localhost:8080", "[::1]:8080"],
         ["attacker.example:8080", "192.0.2.7:8080", "127.0.0.1:8081", "127.0.0.1"]),
        # A name is called by itself and by the address it resolved to.
        ("camera-box.lan", "192.0.2.7", ["camera-box.lan:8080", "CAMERA-BOX.LAN:8080", "192.0.2.7:8080"],
         ["localhost:8080", "127.0.0.1:8080", "192.0.2.8:8080", "attacker.example:8080"]),
        ("192.0.2.7", "192.0.2.7", ["192.0.2.7:8080"], ["localhost:8080", "camera-box.lan:8080", "192.0.2.8:8080"]),
        # Every address: any address literal (a rebinding page comes through
        # a name it owns), never another name.
        ("0.0.0.0", "0.0.0.0", ["192.0.2.7:8080", "10.1.2.3:8080", "localhost:8080", "[2001:db8::1]:8080"],
         ["attacker.example:8080", "192.0.2.7.nip.example:8080", "192.0.2.7:8081"]),
        ("::", "::", ["[2001:db8::1]:8080", "192.0.2.7:8080", "[::1]:8080"], ["attacker.example:8080"]),
    ],
)  # fmt: skip
def test_the_served_address(served, bound, allowed, refused):
    address = ServedAddress(served, 0)
    address.bound(bound, 8080)
    assert [host for host in allowed if not address.allows(host)] == []
    assert [host for host in refused if address.allows(host)] == []


def test_refuses_a_request_target_naming_another_host(panel):
    with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as connection:
        connection.sendall(f"GET http://attacker.example/api/controls HTTP/1.1\r\nHost: {panel.host}\r\n"
                           "Connection: close\r\n\r\n".encode())  # fmt: skip
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 400 ")
    assert b"send the path alone" in answer


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LOCALHOST:{port}"])
def test_answers_to_its_own_names(panel, host):
    assert request(panel, "GET", "/api/controls", headers={"Host": host.format(port=panel.port)}).status == 200


@pytest.mark.parametrize(
    "origin, status",
    [("http://attacker.example", 403), ("null", 403), ("http://127.0.0.1:{other}", 403),
     ("https://127.0.0.1:{port}", 403), ("http://127.0.0.1:{port}", 200), (None, 200)],
)  # fmt: skip
def test_changes_come_from_the_panels_own_origin(panel, origin, status):
    headers = {} if origin is None else {"Origin": origin.format(port=panel.port, other=panel.port + 1)}
    reply = request(panel, "POST", "/api/controls", body={"brightness": 77}, headers=headers)
    assert reply.status == status, reply.body
    assert module_control(BRIGHTNESS)[0] == (77 if status == 200 else 128)


@pytest.mark.parametrize("content_type", ["text/plain", "application/x-www-form-urlencoded", None])
def test_post_bodies_are_json(panel, content_type):
    headers = {"Content-Type": content_type} if content_type else {}
    reply = request(panel, "POST", "/api/controls", raw=b'{"brightness": 77}', headers=headers)
    assert reply.status == 415
    assert module_control(BRIGHTNESS)[0] == 128


# -- controls ------------------------------------------------------------------


def test_lists_every_control_with_range_default_and_mode(panel):
    controls = {c["name"]: c for c in request(panel, "GET", "/api/controls").json()["controls"]}
    assert list(controls) == ["brightness", "hue", "gamma", "white_balance", "exposure", "exposure_time"]
    expected = {
        "name": "gamma", "id": 5, "value": 150, "min": 100, "max": 300, "step": 10, "default": 150,
        "automatic": False, "writable": True, "has_auto_mode": False, "kind": "slider", "menu": None, "text": "150",
    }  # fmt: skip
    assert {key: controls["gamma"][key] for key in expected} == expected
    assert controls["white_balance"]["automatic"] and controls["white_balance"]["has_auto_mode"]


def test_sets_values_modes_and_defaults(panel):
    reply = request(panel, "POST", "/api/controls", body={"brightness": 200, "gamma": 260})
    assert reply.status == 200
    assert {c["name"]: c["value"] for c in reply.json()["controls"]}["brightness"] == 200
    assert module_control(BRIGHTNESS) == (200, False) and module_control(GAMMA)[0] == 260

    assert request(panel, "POST", "/api/controls", body={"white_balance": {"auto": False}}).status == 200
    assert module_control(WHITE_BALANCE)[1] is False
    assert request(panel, "POST", "/api/controls", body={"white_balance": {"auto": True}}).status == 200
    assert module_control(WHITE_BALANCE)[1] is True

    assert request(panel, "POST", "/api/controls", body={"brightness": "default", "gamma": "default"}).status == 200
    assert module_control(BRIGHTNESS)[0] == 128 and module_control(GAMMA)[0] == 150


@pytest.mark.parametrize("name, time", [("exposure", "1/100"), ("exposure", "0.01s"), ("exposure_time", "1/100 s")])
def test_sets_the_exposure_as_a_time(panel, name, time):
    reply = request(panel, "POST", "/api/controls", body={name: time})
    assert reply.status == 200, reply.body
    shown = {c["name"]: c for c in reply.json()["controls"]}
    assert (shown["exposure_time"]["value"], shown["exposure_time"]["seconds"]) == (100, 0.01)
    assert shown["exposure_time"]["text"] == "100 (1/100 s)" and shown["exposure"]["value"] == -7
    assert module_control(21) == (100, False)


@pytest.mark.parametrize(
    "raw, reason",
    [
        (b"{brightness: 1", "the body is not JSON"),
        (b"\xff\xfe", "the body is not JSON"),
        (b"[1, 2]", "send an object of controls"),
        (b"{}", "send an object of controls"),
        (b'{"brightness": 256}', "brightness 256 is out of range 0..255"),
        (b'{"brightness": 1.5}', "brightness: send a whole number"),
        (b'{"brightness": true}', "brightness: send a whole number"),
        (b'{"brightness": "high"}', "brightness: send a whole number"),
        (b'{"brightness": 10, "gamma": 155}', "gamma 155 is off its step of 10 from 100 (nearest: 150)"),
        (b'{"brightness": 10, "focus": 5}', "the camera has no control 'focus'"),
        (b'{"brightness": {"auto": true}}', "brightness has no automatic mode"),
        (b'{"white_balance": {"auto": "yes"}}', "white_balance: a mode switch is"),
        (b'{"white_balance": {"auto": false, "value": 3000}}', "white_balance: a mode switch is"),
        (b'{"brightness": 10, "exposure": "1s"}', "exposure 1 s is out of the camera's range 1/2000 s to 1/4 s"),
        (b'{"exposure": "0s"}', "an exposure time must be more than 0 s"),
        (b'{"brightness": "1/100"}', "brightness: send a whole number"),
    ],
)  # fmt: skip
def test_refused_control_requests_change_nothing(panel, raw, reason):
    before = request(panel, "GET", "/api/controls").json()
    reply = request(panel, "POST", "/api/controls", raw=raw, headers={"Content-Type": "application/json"})
    assert reply.status == 400
    assert reply.json()["error"].startswith(reason)
    assert request(panel, "GET", "/api/controls").json() == before


@pytest.mark.parametrize(
    "content_type, raw, reason",
    [("application/json; charset=nonsense", b'{"brightness": 77}', "the body is not JSON: unknown charset 'nonsense'"),
     ("application/json", b"[" * 20_000 + b"]" * 20_000, "the body is not JSON: nested too deeply")],
    ids=["unknown charset", "deep nesting"],
)  # fmt: skip
def test_refuses_a_body_json_cannot_read(panel, content_type, raw, reason):
    reply = request(panel, "POST", "/api/controls", raw=raw, headers={"Content-Type": content_type})
    assert reply.status == 400
    assert reply.json()["error"] == reason
    assert module_control(BRIGHTNESS)[0] == 128


def test_a_write_the_camera_refuses_puts_back_the_ones_before(panel, describe):
    # Every item passes the checks, the camera refuses the third write: the
    # two before it are undone, so the request changes nothing.
    cameras = json.loads(Path(os.environ["LUMORA_VIRTUAL_CAMERAS"]).read_text())  # the panel's camera
    request(panel, "POST", "/api/controls", body={"exposure": -4})
    before = request(panel, "GET", "/api/controls").json()
    describe(*cameras["cameras"], faults=[{"call": "ControlSet", "nth": 3}])
    lumora_kit.list_cameras()  # the listing arms the fault
    reply = request(panel, "POST", "/api/controls",
                    body={"brightness": 10, "white_balance": {"auto": False}, "gamma": 200, "exposure": {"auto": True}})  # fmt: skip
    assert reply.status == 400
    assert reply.json()["error"].endswith("; the controls written before it were put back")
    assert request(panel, "GET", "/api/controls").json() == before
    assert module_control(BRIGHTNESS) == (128, False) and module_control(WHITE_BALANCE)[1] is True


@pytest.mark.parametrize(
    "label, value",
    [("50 Hz", 1), ("50Hz", 1), (" 60 hz", 2), ("Disabled", 0), (2, 2), ("default", 2)],
)  # fmt: skip
def test_menu_controls_take_their_labels(describe, label, value):
    describe(camera("Menu Camera", controls=[{"name": "power_line_frequency", "min": 0, "max": 2, "default": 2}],
                    pacing="frameRate"))  # fmt: skip
    with Camera(0) as cam, PanelThread(cam) as running:
        if value == 2:
            request(running, "POST", "/api/controls", body={"power_line_frequency": 1})
        reply = request(running, "POST", "/api/controls", body={"power_line_frequency": label})
        assert reply.status == 200, reply.body
        (control,) = reply.json()["controls"]
        assert control["kind"] == "menu" and control["value"] == value
        refused = request(running, "POST", "/api/controls", body={"power_line_frequency": "55 Hz"})
        assert refused.status == 400
        assert refused.json()["error"].startswith("power_line_frequency has no choice '55 Hz'; choices: 0 (")


def test_refuses_a_body_too_large_to_be_a_request(panel):
    body = {"brightness": 1, "padding": "x" * 100_000}
    assert request(panel, "POST", "/api/controls", body=body).status == 413
    assert module_control(BRIGHTNESS)[0] == 128


# -- formats and the preview ---------------------------------------------------


def test_lists_the_modes_and_the_current_one(panel):
    answer = request(panel, "GET", "/api/formats").json()
    assert answer["current"] == {"pixel_format": "YUY2", "width": 64, "height": 48, "fps": 30, "rate": [30, 1]}
    assert [(f["pixel_format"], f["width"], f["height"]) for f in answer["formats"]] == [
        ("YUY2", 64, 48), ("UYVY", 64, 48), ("UYVY", 32, 24), ("Y8", 64, 48), ("MJPG", 64, 48),
    ]  # fmt: skip


def jpeg_size(data: bytes) -> tuple[int, int]:
    header = simplejpeg.decode_jpeg_header(data)
    return header[1], header[0]


def test_stream_parts_are_jpegs_of_successive_frames(panel):
    with Stream(panel) as stream:
        assert stream.response.getheader("Content-Type") == "multipart/x-mixed-replace; boundary=lumoraframe"
        assert stream.response.getheader("X-Content-Type-Options") == "nosniff"
        assert stream.response.getheader("Cross-Origin-Resource-Policy") == "same-origin"
        parts = [stream.next_part() for _ in range(3)]
    sequences = [int(p.headers["x-frame-sequence"]) for p in parts]
    assert sequences == sorted(set(sequences))
    for part in parts:
        assert jpeg_size(part.jpeg) == (64, 48)
        assert part.headers["x-frame-format"] == "YUY2 64x48"
        assert float(part.headers["x-frame-captured"]) > 1.6e9  # wall-clock seconds


@pytest.mark.parametrize(
    "mode, shown",
    [({"pixel_format": "UYVY", "width": 32, "height": 24}, "UYVY 32x24"),
     ({"pixel_format": "Y8", "width": 64, "height": 48, "fps": 30}, "Y8 64x48")],
)  # fmt: skip
def test_switching_the_mode_switches_the_preview(panel, mode, shown):
    with Stream(panel) as stream:
        stream.next_part()
        reply = request(panel, "POST", "/api/format", body=mode)
        assert reply.status == 200, reply.body
        assert reply.json()["current"] == {"fps": 30, "rate": [30, 1], **mode}
        for _ in range(100):
            part = stream.next_part()
            if part.headers["x-frame-format"] == shown:
                break
        assert part.headers["x-frame-format"] == shown
        assert jpeg_size(part.jpeg) == (mode["width"], mode["height"])


@pytest.mark.parametrize(
    "body, reason",
    [
        ({"pixel_format": "UYVY", "width": 800, "height": 600}, "the camera does not offer UYVY 800x600"),
        ({"pixel_format": "UYVY", "width": 64, "height": 48, "fps": 60}, "the camera offers UYVY 64x48 at 30 fps, not at 60 fps"),
        ({"pixel_format": "UYVY", "width": 64, "height": 48, "fps": -30}, "fps is a number of frames a second"),
        ({"pixel_format": "UYVY", "width": 64}, "the format needs 'height'"),
        ({"pixel_format": "UYVY", "width": "64", "height": 48}, "width is a whole number"),
        ({"pixel_format": 1, "width": 64, "height": 48}, "pixel_format is a text"),
        ({"pixel_format": "UYVY", "width": 64, "height": 48, "rate": 30}, "unknown field 'rate'"),
        ([], "send an object"),
    ],
)  # fmt: skip
def test_refused_modes_change_nothing(panel, body, reason):
    reply = request(panel, "POST", "/api/format", body=body)
    assert reply.status == 400
    assert reply.json()["error"].startswith(reason)
    assert request(panel, "GET", "/api/formats").json()["current"]["pixel_format"] == "YUY2"


def test_snapshots_are_full_frames(panel):
    png = request(panel, "GET", "/snapshot.png")
    assert png.status == 200 and png.headers["content-type"] == "image/png"
    assert png.headers["content-disposition"].startswith('attachment; filename="lumora-')
    assert png_size(png.body) == (64, 48)
    jpeg = request(panel, "GET", "/snapshot.jpg")
    assert jpeg.status == 200 and jpeg.headers["content-type"] == "image/jpeg"
    assert jpeg_size(jpeg.body) == (64, 48)


def test_histogram_counts_the_sampled_pixels(panel):
    answer = request(panel, "GET", "/api/histogram").json()
    assert len(answer["bins"]) == 256
    assert sum(answer["bins"]) == 32 * 24  # every other pixel both ways
    assert isinstance(answer["sequence"], int)


@pytest.fixture
def mjpg_panel(describe):
    describe(camera("MJPG Camera", currentFormat=4, pacing="frameRate"))
    with Camera(0) as cam, PanelThread(cam) as running:
        yield running


def test_mjpg_frames_pass_through_byte_for_byte(mjpg_panel, monkeypatch):
    read_frames = {}
    camera_read = Camera.read

    def read(self, *args, **kwargs):
        frame = camera_read(self, *args, **kwargs)
        read_frames[frame.sequence] = frame.image.tobytes()
        return frame

    monkeypatch.setattr(Camera, "read", read)
    with Stream(mjpg_panel) as stream:
        parts = [stream.next_part() for _ in range(10)]
    parts = [p for p in parts if int(p.headers["x-frame-sequence"]) in read_frames]  # not read before the patch
    assert len(parts) >= 5
    for part in parts:
        assert part.jpeg == read_frames[int(part.headers["x-frame-sequence"])]
        assert part.headers["x-frame-format"] == "MJPG 64x48"
    # What cannot be decoded (a camera's corrupt frame) is named, not a crash.
    try:
        simplejpeg.decode_jpeg_header(parts[-1].jpeg)
        decodes = True
    except ValueError:
        decodes = False
    histogram = request(mjpg_panel, "GET", "/api/histogram").json()
    snapshot = request(mjpg_panel, "GET", "/snapshot.png")
    if decodes:
        assert len(histogram["bins"]) == 256 and snapshot.status == 200
    else:
        assert histogram["bins"] is None and "not a decodable JPEG" in histogram["reason"]
        assert snapshot.status == 503 and "cannot be saved" in snapshot.json()["error"]


def test_watchers_share_one_reader(panel, monkeypatch):
    readers = set()
    camera_read = Camera.read

    def read(self, timeout=0.1):
        readers.add(threading.current_thread().name)
        return camera_read(self, timeout)

    monkeypatch.setattr(Camera, "read", read)
    with Stream(panel) as first, Stream(panel) as second:
        seen = [{int(s.next_part().headers["x-frame-sequence"]) for _ in range(10)} for s in (first, second)]
        assert request(panel, "GET", "/api/status").json()["watchers"] == 2
    assert readers == {"lumora-serve-reader"}
    assert seen[0] & seen[1]  # the same frames, not a reader each


def test_a_slow_watcher_skips_frames_instead_of_queueing(describe):
    # A watcher that stops reading for a while: once what the connection holds
    # is read, it gets a fresh frame, not every frame made while it was away.
    describe(camera("Big Camera", [{"pixelFormat": "YUY2", "width": 1280, "height": 720}], pacing="frameRate"))
    away_s = 3
    with Camera(0) as cam, PanelThread(cam) as running, Stream(running, receive_buffer=16384) as stream:
        first = int(stream.next_part().headers["x-frame-sequence"])
        time.sleep(away_s)
        back = time.time()
        sequences = []
        while True:
            part = stream.next_part()
            sequences.append(int(part.headers["x-frame-sequence"]))
            if float(part.headers["x-frame-captured"]) >= back or len(sequences) > 30 * away_s:
                break
    made_meanwhile = sequences[-1] - first
    assert len(sequences) < made_meanwhile / 2, sequences


def test_an_unplugged_camera_ends_the_stream_and_says_why(panel, describe):
    with Stream(panel) as stream:
        stream.next_part()
        describe()  # unplugged; the open device notices at the next listing
        lumora_kit.list_cameras()
        with pytest.raises(EOFError):
            for _ in range(1000):
                stream.next_part()
    status = request(panel, "GET", "/api/status").json()
    assert "is gone" in status["failure"]
    snapshot = request(panel, "GET", "/snapshot.png")
    assert snapshot.status == 503 and "is gone" in snapshot.json()["error"]
    for path in ("/stream.mjpg", "/api/histogram", "/api/controls", "/api/formats"):  # the page asks again
        again = request(panel, "GET", path)
        assert (again.status, "is gone" in again.json()["error"]) == (503, True), path
    refused = request(panel, "POST", "/api/controls", body={"brightness": 3})
    assert refused.status == 503 and "is gone" in refused.json()["error"]


def test_a_camera_plugged_back_in_is_served_again_in_its_mode(describe):
    plugged = camera("Replugged Camera", pacing="frameRate")
    describe(plugged)
    with Camera(0) as cam, PanelThread(cam) as running:
        chosen = {"pixel_format": "UYVY", "width": 32, "height": 24}
        assert request(running, "POST", "/api/format", body=chosen).status == 200
        describe()  # unplugged
        status = _status_when(running, lambda status: status["failure"])
        assert "is gone" in status["failure"] and status["opened"] == 1
        describe(plugged)
        status = _status_when(running, lambda status: not status["failure"])
        assert status["opened"] == 2
        current = request(running, "GET", "/api/formats").json()["current"]
        assert {key: current[key] for key in chosen} == chosen
        assert request(running, "GET", "/api/controls").status == 200
        with Stream(running) as stream:
            assert stream.next_part().headers["x-frame-format"] == "UYVY 32x24"


def _status_when(running: PanelThread, wanted: Callable[[dict[str, Any]], Any]) -> dict[str, Any]:
    deadline = time.monotonic() + 30
    while not wanted(status := request(running, "GET", "/api/status").json()):
        assert time.monotonic() < deadline, status
        time.sleep(0.05)
    return status


def test_a_format_the_preview_cannot_show_is_named(describe):
    describe(camera("H264 Camera", [{"pixelFormat": "H264", "width": 64, "height": 48}], pacing="frameRate"))
    with Camera(0) as cam, PanelThread(cam) as running, Stream(running):
        deadline = time.monotonic() + 30
        while not (problem := request(running, "GET", "/api/status").json()["preview_problem"]):
            assert time.monotonic() < deadline
            time.sleep(0.05)
    assert problem == "the preview cannot show H264 frames"


def test_a_stalled_watcher_is_let_go(describe, monkeypatch):
    # A watcher that stops reading altogether: once it has taken no frame for
    # the stall limit, its stream is closed and nothing is encoded for it.
    monkeypatch.setattr(lumora_kit.serve.app, "STALLED_S", 1.0)
    describe(camera("Big Camera", [{"pixelFormat": "YUY2", "width": 1280, "height": 720}], pacing="frameRate"))
    with Camera(0) as cam, PanelThread(cam) as running, Stream(running, receive_buffer=4096) as stream:
        stream.next_part()
        deadline = time.monotonic() + 30
        while request(running, "GET", "/api/status").json()["watchers"]:
            assert time.monotonic() < deadline, "the stalled stream is still open"
            time.sleep(0.2)
        with pytest.raises((EOFError, ConnectionError, http.client.IncompleteRead)):
            for _ in range(1000):
                stream.next_part()
        with Stream(running) as again:  # a watcher that is back gets a new stream
            assert again.next_part().jpeg
