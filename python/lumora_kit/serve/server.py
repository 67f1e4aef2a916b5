"""Running the panel: binding, the warning for a non-local address, and a
clean stop on Ctrl-C or SIGTERM."""

from __future__ import annotations

import asyncio
import signal
import socket
import sys
from typing import TextIO

from aiohttp import web

from ..camera import Camera
from .app import CONNECTIONS, create_app
from .connections import IDLE_S, BoundedSite
from .guard import ServedAddress, _bracketed, is_loopback
from .request_log import log_loop_errors, request_logger

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 8080
# The address shown for a listener bound to every address.
_EVERY_ADDRESS_SHOWN = {"0.0.0.0": "127.0.0.1", "": "127.0.0.1", "::": "::1"}
# How long the rest of a body the panel answered before reading is waited
# for (so the client reads the answer), however slowly it comes.
_LINGER_S = 1.0
# How long a stop waits for open streams to end before closing them.
_SHUTDOWN_TIMEOUT_S = 2.0


class RunningPanel:
    """A panel serving one open camera, started with `start()` on the event
    loop's thread and stopped with `stop()` there."""

    def __init__(self, camera: Camera, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT) -> None:
        self.camera = camera
        self.host = host
        self.port = port
        self._runner: web.AppRunner | None = None

    @property
    def url(self) -> str:
        """Where a browser on this machine opens the panel: bound to every
        address, one of them (browsers refuse http://0.0.0.0/)."""
        host = _EVERY_ADDRESS_SHOWN.get(self.host, self.host)
        return f"http://{_bracketed(host)}:{self.port}/"

    async def start(self) -> None:
        served = ServedAddress(self.host, self.port)
        app = create_app(self.camera, served)
        self._runner = web.AppRunner(
            app, shutdown_timeout=_SHUTDOWN_TIMEOUT_S, access_log=None, keepalive_timeout=IDLE_S,
            lingering_time=_LINGER_S, logger=request_logger(),
        )  # fmt: skip
        await self._runner.setup()
        try:
            listener = _listen(self.host, self.port)
        except OSError:
            await self._runner.cleanup()
            raise
        address, self.port = listener.getsockname()[:2]
        served.bound(address, self.port)
        await BoundedSite(self._runner, listener, app[CONNECTIONS]).start()

    async def stop(self) -> None:
        if self._runner is not None:
            await self._runner.cleanup()
            self._runner = None


def _listen(host: str, port: int) -> socket.socket:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host.strip("[]"), port))
        listener.listen()
    except BaseException:
        listener.close()
        raise
    return listener


def non_local_warning(host: str) -> str | None:
    if is_loopback(host):
        return None
    return (
        f"warning: listening on {host}: anyone who can reach this machine there can watch the camera "
        "and change its settings; there is no login"
    )


def serve(camera: Camera, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, *, out: TextIO = sys.stderr) -> None:
    """Serves the open camera until Ctrl-C or SIGTERM. Raises OSError when
    the address cannot be bound, and KeyboardInterrupt once the panel has
    stopped on Ctrl-C (as any call Ctrl-C ends); returns after SIGTERM."""
    if asyncio.run(_serve(camera, host, port, out)) == signal.SIGINT:
        raise KeyboardInterrupt


async def _serve(camera: Camera, host: str, port: int, out: TextIO) -> signal.Signals | None:
    """Serves until a signal; returns the one that stopped it."""
    panel = RunningPanel(camera, host, port)
    stop = asyncio.Event()
    stopped_by: list[signal.Signals] = []
    loop = asyncio.get_running_loop()
    log_loop_errors(loop)
    handled = []

    def stop_on(number: signal.Signals) -> None:
        stopped_by.append(number)
        stop.set()

    for number in (signal.SIGINT, signal.SIGTERM):
        try:
            loop.add_signal_handler(number, stop_on, number)
        except (NotImplementedError, RuntimeError):
            # Windows' event loops (there Ctrl-C cancels the run, and the
            # panel stops on the way out), or a thread other than the main one.
            continue
        handled.append(number)
    try:
        await panel.start()
        print(f"serving {camera.info.name} (camera {camera.info.index}) at {panel.url}  (Ctrl-C stops)", file=out, flush=True)
        await stop.wait()
    finally:
        await panel.stop()
        for number in handled:
            loop.remove_signal_handler(number)
    return stopped_by[0] if stopped_by else None
