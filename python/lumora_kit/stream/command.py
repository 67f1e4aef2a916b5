"""`lumora stream`: cameras served over RTSP, or pushed to a server, until
Ctrl-C (or SIGTERM, SIGHUP) or until every camera is gone."""

from __future__ import annotations

import signal
import sys
from collections.abc import Callable, Sequence
from typing import Any

from ..stop_signals import STOP_SIGNALS
from . import credentials as creds
from .push import shown
from .rtsp_server import DEFAULT_PORT, RtspServer, needs_credentials

# How long a pushing thread's read waits before it looks whether to stop.
_READ_SLICE_S = 0.5



def parse_listen(text: str) -> tuple[str, int]:
    """"[HOST:]PORT" ("8554", "0.0.0.0:8554", "[::1]:8554") as (host, port);
    the host defaults to this machine only."""
    host, colon, port_text = text.rpartition(":")
    if not colon:
        host, port_text = "127.0.0.1", text
    host = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    if not port_text.isascii() or not port_text.isdigit() or not 0 <= int(port_text) <= 65535:
        raise ValueError(f"{text!r} is not [HOST:]PORT with a port from 0 to 65535")
    return host or "127.0.0.1", int(port_text)


def stream_cameras(
    cameras: Sequence[Any],
    *,
    host: str = "127.0.0.1",
    port: int = DEFAULT_PORT,
    credentials_file: str | None = None,
    anonymous: bool = False,
    bitrate_kbps: int,
    say: Callable[[str], None],
) -> tuple[bool, dict[str, str]]:
    """Serves the open `cameras` (as cam0, cam1, ... by their index) until a
    stop signal or until all are gone. Returns whether a signal stopped it,
    and the reason each camera that went away gave."""
    credentials = creds.from_file(credentials_file) if credentials_file else creds.from_environment()
    server = RtspServer(host, port, credentials=credentials, anonymous=anonymous, bitrate_kbps=bitrate_kbps)
    names = {}
    for cam in cameras:
        path = f"cam{cam.info.index}"
        server.add_camera(cam, path)
        names[path] = f"{cam.info.name} (camera {cam.info.index}, {cam.format})"
    stopped_by: list[int] = []
    # A signal the process was told to ignore (nohup's SIGHUP) stays ignored.
    server.stop_on_signals([s for s in STOP_SIGNALS if signal.getsignal(s) is not signal.SIG_IGN], stopped_by.append)
    server.start()
    try:
        if anonymous and needs_credentials(host):
            say(f"warning: listening on {host} without credentials: anyone who can reach it can watch")
        elif credentials is not None:
            say(f"clients sign in as {credentials.user!r} (RTSP Digest)")
        for path, url in server.urls().items():
            say(f"streaming {names[path]} at {url}")
        server.run()
    finally:
        server.close()
    return bool(stopped_by), dict(server.ended)


def print_line(text: str) -> None:
    print(f"lumora stream: {text}", file=sys.stderr, flush=True)


def push_cameras(
    cameras: Sequence[Any], url: str, *, bitrate_kbps: int, say: Callable[[str], None]
) -> tuple[bool, dict[str, str]]:
    """Pushes each open camera to `url` ("{name}" in it becomes cam0,
    cam1, ...) until a stop signal or until all are gone; returns as
    stream_cameras does."""
    from ..pump import Pump, run_pumps
    from .push import PushOutput

    names = [f"cam{cam.info.index}" for cam in cameras]
    # A camera that pauses resumes (no timeout); one with reconnect is waited for.
    pumps = [
        Pump(cam, [PushOutput(url.replace("{name}", name), rate=cam.format.rate, bitrate_kbps=bitrate_kbps)],
             timeout=None, read_slice=_READ_SLICE_S)  # fmt: skip
        for cam, name in zip(cameras, names)
    ]
    for cam, name in zip(cameras, names):
        say(f"pushing {cam.info.name} (camera {cam.info.index}, {cam.format}) to {shown(url.replace('{name}', name))}")
    results, interrupted = run_pumps(pumps)
    return interrupted, {name: result.error for name, result in zip(names, results) if not result.ok}

