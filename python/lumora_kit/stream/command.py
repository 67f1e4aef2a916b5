"""`lumora stream`: cameras served over RTSP until Ctrl-C (or SIGTERM,
SIGHUP) or until every camera is gone."""

from __future__ import annotations

import signal
import sys
from collections.abc import Callable, Sequence
from typing import Any

from . import credentials as creds
from .rtsp_server import DEFAULT_PORT, RtspServer, needs_credentials

# The signals that stop the server as Ctrl-C does: a terminal's, kill's and
# systemd's, a closed terminal's.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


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
    server.stop_on_signals(list(STOP_SIGNALS), stopped_by.append)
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
