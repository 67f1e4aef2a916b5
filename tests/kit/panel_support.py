"""Helpers for the panel's tests: the panel served from a thread of the test
process (so the test reads the camera back through the module), and plain
HTTP requests whose headers the test chooses."""

from __future__ import annotations

import asyncio
import http.client
import io
import json
import socket
import struct
import threading
import time
import zlib
from dataclasses import dataclass, field
from typing import Any

import pytest

from lumora_kit import Camera
from lumora_kit.errors import FrameTimeoutError
from lumora_kit.serve import RunningPanel

# Generous: the machine may be busy with other builds.
START_TIMEOUT_S = 30


class PanelThread:
    """`with PanelThread(cam) as panel:` serves the open camera on a free
    port of 127.0.0.1 (or `host`) until the block ends."""

    def __init__(self, camera: Camera, host: str = "127.0.0.1") -> None:
        self.panel = RunningPanel(camera, host, 0)
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="panel-test-loop", daemon=True)

    @property
    def port(self) -> int:
        return self.panel.port

    @property
    def url(self) -> str:
        return self.panel.url

    @property
    def host(self) -> str:
        return f"{self.panel.host}:{self.port}"

    def run(self, coroutine: Any) -> Any:
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(START_TIMEOUT_S)

    def __enter__(self) -> PanelThread:
        self._thread.start()
        self.run(self.panel.start())
        return self

    def __exit__(self, *_: object) -> None:
        try:
            self.run(self.panel.stop())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(START_TIMEOUT_S)
            self._loop.close()


@dataclass
class Reply:
    status: int
    headers: dict[str, str]
    body: bytes
    raw_headers: list[tuple[str, str]] = field(default_factory=list)

    def json(self) -> Any:
        return json.loads(self.body)


def request(panel: PanelThread, method: str, path: str, *, body: Any = None, raw: bytes | None = None,
            headers: dict[str, str] | None = None, timeout: float = 30) -> Reply:
    """One request on a fresh connection. `headers` may replace Host; a JSON
    `body` is sent as application/json unless `headers` say otherwise."""
    connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=timeout)
    sent = {"Host": panel.host}
    data = raw
    if body is not None:
        data = json.dumps(body).encode()
        sent["Content-Type"] = "application/json"
    if data is not None:
        sent["Content-Length"] = str(len(data))
    sent.update(headers or {})
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in sent.items():
            connection.putheader(name, value)
        connection.endheaders(data)
        response = connection.getresponse()
        return Reply(response.status, {k.lower(): v for k, v in response.getheaders()}, response.read())
    finally:
        connection.close()


@dataclass
class Part:
    headers: dict[str, str]
    jpeg: bytes


class Stream:
    """The preview stream, read part by part."""

    def __init__(self, panel: PanelThread, timeout: float = 30, receive_buffer: int | None = None) -> None:
        self._connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=timeout)
        if receive_buffer is not None:  # a small window, as a slow link has
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            sock.settimeout(timeout)
            sock.connect(("127.0.0.1", panel.port))
            self._connection.sock = sock
        self._connection.request("GET", "/stream.mjpg", headers={"Host": panel.host})
        self.response = self._connection.getresponse()

    def next_part(self) -> Part:
        fp = self.response
        boundary = fp.readline()
        while boundary in (b"\r\n", b""):
            if boundary == b"":
                raise EOFError("the stream ended")
            boundary = fp.readline()
        assert boundary.startswith(b"--"), boundary
        headers = {}
        while (line := fp.readline()) not in (b"\r\n", b""):
            name, _, value = line.decode().partition(":")
            headers[name.strip().lower()] = value.strip()
        jpeg = fp.read(int(headers["content-length"]))
        return Part(headers, jpeg)

    def close(self) -> None:
        self._connection.close()

    def __enter__(self) -> Stream:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()


def png_size(data: bytes) -> tuple[int, int]:
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    # Every chunk's CRC holds: the file is whole.
    stream = io.BytesIO(data[8:])
    while chunk := stream.read(8):
        length, kind = struct.unpack(">I4s", chunk)
        payload = stream.read(length)
        assert struct.unpack(">I", stream.read(4))[0] == zlib.crc32(kind + payload)
    return width, height


def stalling_reads(monkeypatch: pytest.MonkeyPatch) -> threading.Event:
    """Reads that time out, as a stalled stream's do, once the event is set."""
    stall = threading.Event()
    camera_read = Camera.read

    def read(self: Camera, timeout: float | None = None, **kwargs: Any) -> Any:
        if stall.is_set():
            time.sleep(timeout or 0.05)
            raise FrameTimeoutError("no frame")
        return camera_read(self, timeout, **kwargs)

    monkeypatch.setattr(Camera, "read", read)
    return stall
