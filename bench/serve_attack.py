"""`lumora serve` under bounded attacks on loopback: the panel's RSS, open
descriptors and `/api/status` latency during each, what it answered and how
much it wrote to standard error. Prints a Markdown table.

    python bench/serve_attack.py [attack ...] > bench/results/serve-attack-$(date +%F).md

Each attack runs against a fresh `lumora serve` process on a paced virtual
camera, its open-file limit lowered to `FILE_LIMIT` so that the descriptor
attacks stay small. Every count and duration below is bounded.
"""

from __future__ import annotations

import http.client
import json
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

FILE_LIMIT = 256
IDLE_SOCKETS = 300
SNAPSHOTS = 200
GHOSTS = 100
MALFORMED = 200
PROBE_EVERY_S = 0.2
PROBE_TIMEOUT_S = 2.0

COLOUR = [{"pixelFormat": "YUY2", "width": 1920, "height": 1080, "frameRate": 30}]
H264 = [{"pixelFormat": "H264", "width": 640, "height": 480, "frameRate": 30}]


def lumora_command() -> list[str]:
    script = Path(sys.executable).parent / "lumora"
    return [str(script)] if script.exists() else [sys.executable, "-m", "lumora_kit"]


class Server:
    """`lumora serve 0` on a free port, its standard error kept in a file."""

    def __init__(self, formats: list[dict[str, Any]]) -> None:
        description = {"cameras": [{
            "name": "Attack Camera", "vendorId": "046D", "productId": "0825", "pacing": "frameRate",
            "formats": formats, "controls": [{"name": "brightness", "min": 0, "max": 255, "default": 128}],
        }]}  # fmt: skip
        self._folder = tempfile.TemporaryDirectory()
        cameras = Path(self._folder.name) / "cameras.json"
        cameras.write_text(json.dumps(description))
        self.stderr_path = Path(self._folder.name) / "stderr.txt"
        self._stderr = self.stderr_path.open("w+")
        env = {**os.environ, "LUMORA_VIRTUAL_CAMERAS": str(cameras)}
        self.process = subprocess.Popen(
            [*lumora_command(), "serve", "0", "--port", "0"], env=env, stderr=self._stderr,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT)),
        )  # fmt: skip
        deadline = time.monotonic() + 30
        while not (found := re.search(r"http://127\.0\.0\.1:(\d+)/", self.stderr_path.read_text())):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"lumora serve did not start: {self.stderr_path.read_text()}")
            time.sleep(0.05)
        self.port = int(found.group(1))
        self.host = f"127.0.0.1:{self.port}"
        self.stderr_start = self.stderr_path.stat().st_size

    def rss_mb(self) -> float:
        text = Path(f"/proc/{self.process.pid}/status").read_text()
        return int(re.search(r"VmRSS:\s+(\d+)", text).group(1)) / 1024  # type: ignore[union-attr]

    def descriptors(self) -> int:
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def stderr_bytes(self) -> int:
        return self.stderr_path.stat().st_size - self.stderr_start

    def request(self, method: str, path: str, body: bytes | None = None, headers: dict[str, str] | None = None,
                timeout: float = 10) -> tuple[int, bytes]:  # fmt: skip
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers={"Host": self.host, **(headers or {})})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def close(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._stderr.close()
        self._folder.cleanup()


class Probe:
    """Asks /api/status every PROBE_EVERY_S and samples RSS and descriptors."""

    def __init__(self, server: Server) -> None:
        self.server = server
        self.latencies: list[float] = []
        self.failures = 0
        self.rss: list[float] = []
        self.fds: list[int] = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self) -> None:
        while True:
            self._sample()
            if self._stop.wait(PROBE_EVERY_S):
                return

    def _sample(self) -> None:
        self.rss.append(self.server.rss_mb())
        self.fds.append(self.server.descriptors())
        start = time.perf_counter()
        try:
            status, _ = self.server.request("GET", "/api/status", timeout=PROBE_TIMEOUT_S)
            ok = status == 200
        except OSError:
            ok = False
        if ok:
            self.latencies.append(time.perf_counter() - start)
        else:
            self.failures += 1


    def __enter__(self) -> Probe:
        self._thread.start()
        return self

    def __exit__(self, *_: object) -> None:
        self._stop.set()
        self._thread.join()


def raw(server: Server, data: bytes, timeout: float = 5) -> bytes:
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as sock:
        sock.sendall(data)
        answer = b""
        try:
            while chunk := sock.recv(65536):
                answer += chunk
                if len(answer) > 1 << 20:
                    break
        except TimeoutError:
            pass
    return answer


def statuses(answers: list[int | str]) -> str:
    counts: dict[str, int] = {}
    for answer in answers:
        counts[str(answer)] = counts.get(str(answer), 0) + 1
    return ", ".join(f"{k}: {v}" for k, v in sorted(counts.items()))


# -- attacks: each returns what it saw -------------------------------------------


def idle_connections(server: Server) -> str:
    """IDLE_SOCKETS connections that send half a request line and wait."""
    sockets = []
    try:
        for _ in range(IDLE_SOCKETS):
            try:
                sock = socket.create_connection(("127.0.0.1", server.port), timeout=2)
                sock.sendall(b"GET /api/sta")
                sockets.append(sock)
            except OSError:
                break
        time.sleep(8)
        closed = 0
        for sock in sockets:
            sock.settimeout(0.01)
            try:
                closed += sock.recv(1) == b""
            except (TimeoutError, BlockingIOError):
                pass
            except OSError:
                closed += 1
        return f"{len(sockets)} held; {closed} closed by the panel after 8 s"
    finally:
        for sock in sockets:
            sock.close()


def snapshots(server: Server) -> str:
    """SNAPSHOTS /snapshot.jpg at once, at 1920x1080 YUY2."""
    answers: list[int | str] = []

    def one() -> None:
        try:
            answers.append(server.request("GET", "/snapshot.jpg", timeout=60)[0])
        except OSError as error:
            answers.append(type(error).__name__)

    threads = [threading.Thread(target=one) for _ in range(SNAPSHOTS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    time.sleep(2)
    return f"{statuses(answers)}; RSS after {server.rss_mb():.0f} MB"


def exceptions(server: Server) -> str:
    """The three requests that raised inside the panel."""
    sent = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:\u00b2\r\nConnection: close\r\n\r\n".encode()
    host = raw(server, sent)[9:12].decode()
    digits = b'{"brightness": ' + b"1" * 5000 + b"}"
    big = server.request("POST", "/api/controls", body=digits, headers={"Content-Type": "application/json"})[0]
    fps = json.dumps({"pixel_format": "YUY2", "width": 1920, "height": 1080}).encode()[:-1] + b', "fps": 1' + b"0" * 400 + b"}"
    rate = server.request("POST", "/api/format", body=fps, headers={"Content-Type": "application/json"})[0]
    return f"Host port ²: {host}, 5000 digits: {big}, fps 1e400: {rate}"


def head_stream(server: Server) -> str:
    """HEAD /stream.mjpg with a GET /api/status pipelined behind it."""
    request = f"HEAD /stream.mjpg HTTP/1.1\r\nHost: {server.host}\r\n\r\nGET /api/status HTTP/1.1\r\nHost: {server.host}\r\nConnection: close\r\n\r\n"
    answer = raw(server, request.encode(), timeout=5)
    return f"{len(answer)} bytes back; pipelined answered: {answer.count(b'HTTP/1.1 ') == 2 and b'camera_rate' in answer}"


def ghost_watchers(server: Server) -> str:
    """GHOSTS streams of an H264 camera, each opened and left at once."""
    answers: list[int | str] = []
    for _ in range(GHOSTS):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
        try:
            connection.request("GET", "/stream.mjpg", headers={"Host": server.host})
            answers.append(connection.getresponse().status)
        except OSError as error:
            answers.append(type(error).__name__)
        finally:
            connection.close()
    time.sleep(1)
    _, body = server.request("GET", "/api/status")
    return f"{statuses(answers)}; watchers after: {json.loads(body)['watchers']}"


def malformed(server: Server) -> str:
    """MALFORMED requests with a duplicate Host header."""
    request = f"GET /api/status HTTP/1.1\r\nHost: {server.host}\r\nHost: {server.host}\r\nConnection: close\r\n\r\n"
    answers = []
    for _ in range(MALFORMED):
        answer = raw(server, request.encode(), timeout=5)
        answers.append(answer[9:12].decode() or "closed")
    time.sleep(0.5)
    return f"{statuses(answers)}; {len(server.stderr_path.read_text().splitlines())} lines on stderr"


ATTACKS: dict[str, tuple[list[dict[str, Any]], Callable[[Server], str]]] = {
    "idle": (COLOUR, idle_connections),
    "snapshots": (COLOUR, snapshots),
    "exceptions": (COLOUR, exceptions),
    "head": (COLOUR, head_stream),
    "ghosts": (H264, ghost_watchers),
    "malformed": (COLOUR, malformed),
}


def run(name: str) -> str:
    formats, attack = ATTACKS[name]
    server = Server(formats)
    try:
        time.sleep(1)
        rss_before, fds_before = server.rss_mb(), server.descriptors()
        with Probe(server) as probe:
            seen = attack(server)
        time.sleep(1)
        latencies = sorted(probe.latencies) or [float("nan")]
        p50 = statistics.median(latencies) * 1000
        worst = latencies[-1] * 1000
        return (
            f"| {name} | {rss_before:.0f} → {max(probe.rss, default=0):.0f} → {server.rss_mb():.0f} "
            f"| {fds_before} → {max(probe.fds, default=0)} → {server.descriptors()} "
            f"| {p50:.1f} / {worst:.0f} ms, {probe.failures} failed | {server.stderr_bytes()} | {seen} |"
        )
    finally:
        server.close()


def main(names: list[str]) -> None:
    print(f"file limit {FILE_LIMIT}; status probed every {PROBE_EVERY_S} s with a {PROBE_TIMEOUT_S} s timeout\n")
    print("| attack | RSS MB before → peak → after | descriptors before → peak → after "
          "| /api/status p50 / worst | stderr bytes | seen |")  # fmt: skip
    print("|---|---|---|---|---|---|")
    for name in names or list(ATTACKS):
        print(run(name), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
