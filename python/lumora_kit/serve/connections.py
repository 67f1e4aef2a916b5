"""How many connections the panel holds, and for how long one may sit idle.

A connection that sends no complete request is closed after `IDLE_S` (the
server's keep-alive timeout, which also runs from the moment a connection
is made). At most `limit` connections are open at once: one more evicts the
connection idle longest (between requests or before its first, for at least
`GRACE_S`), and when there is none (every one busy serving a request,
streams mostly, or just come) the newcomer is told 503 and closed. So idle
sockets can neither use up the process's open files nor lock out the page.
"""

from __future__ import annotations

import asyncio
import time
from typing import Any

from aiohttp import web
from aiohttp.typedefs import Handler, Middleware

try:
    import resource
except ImportError:  # Windows: no open-file limit of this kind
    resource = None  # type: ignore[assignment]

# Seconds a connection may wait before its request is complete, or between requests.
IDLE_S = 5.0
# How often connections are looked over for ones idle past IDLE_S.
_SWEEP_S = 1.0
# An idle connection this young is not evicted: its request may be on its way.
GRACE_S = 0.5
# A panel serves a few browsers (each opens about six connections).
MOST_CONNECTIONS = 256
# Descriptors left for everything else in the process: the camera, files,
# pipes, and the connections accepted at once before they are admitted.
_SPARE_DESCRIPTORS = 64
# Connections the event loop accepts in one go (it admits them after): a
# small number, so that a burst cannot run the process out of open files.
ACCEPTED_AT_ONCE = 16
_BUSY_BODY = b'{"error": "the panel holds as many connections as it serves; try again"}'
_BUSY_ANSWER = (
    b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
    b"Content-Length: %d\r\n\r\n%s" % (len(_BUSY_BODY), _BUSY_BODY)
)


def connection_limit() -> int:
    """MOST_CONNECTIONS, or fewer when the open-file limit is low."""
    if resource is None:
        return MOST_CONNECTIONS
    try:
        soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    except (OSError, ValueError):
        return MOST_CONNECTIONS
    if soft == resource.RLIM_INFINITY:
        return MOST_CONNECTIONS
    return max(8, min(MOST_CONNECTIONS, (soft - _SPARE_DESCRIPTORS) // 2))


class Connections:
    """The busy connections (a request in a handler) and the limit."""

    def __init__(self, limit: int) -> None:
        self.limit = limit
        self._busy: dict[Any, int] = {}  # protocol -> requests in handlers
        self._idle_since: dict[Any, float] = {}  # protocol -> when it connected or last answered

    @property
    def busy(self) -> int:
        """Connections with a request in a handler now."""
        return len(self._busy)

    def middleware(self) -> Middleware:
        @web.middleware
        async def busy(request: web.Request, handler: Handler) -> web.StreamResponse:
            protocol = request.protocol
            self._busy[protocol] = self._busy.get(protocol, 0) + 1
            try:
                return await handler(request)
            finally:
                if (left := self._busy.pop(protocol) - 1) > 0:
                    self._busy[protocol] = left
                else:
                    self._idle_since[protocol] = time.monotonic()

        return busy

    def close_idle(self, server: web.Server) -> None:
        """Closes every connection with no request in a handler that has
        waited IDLE_S for a whole request, from its start or its last
        answer (aiohttp's keep-alive time-out starts only after a first
        request in some releases; a connection that never sends one would
        stay)."""
        now = time.monotonic()
        for handler in list(server.connections):
            since = self._idle_since.setdefault(handler, now)
            if handler not in self._busy and now - since >= IDLE_S:
                handler.force_close()
                self._idle_since.pop(handler, None)

    async def sweep(self, server: web.Server) -> None:
        while True:
            await asyncio.sleep(_SWEEP_S)
            self.close_idle(server)

    def admit(self, server: web.Server) -> asyncio.BaseProtocol:
        """The protocol for a new connection: the server's, once there is room."""
        now = time.monotonic()
        open_now = server.connections
        if len(self._idle_since) > 2 * self.limit:  # forget the closed ones
            still = set(open_now)
            self._idle_since = {h: t for h, t in self._idle_since.items() if h in still}
        if len(open_now) >= self.limit:
            idle = [
                handler for handler in open_now
                if handler not in self._busy and handler.transport is not None
                and now - self._idle_since.get(handler, now) >= GRACE_S
            ]  # fmt: skip
            if not idle:
                return _Refused()
            oldest = min(idle, key=lambda handler: self._idle_since[handler])
            oldest.force_close()
            self._idle_since.pop(oldest, None)
        handler = server()
        self._idle_since[handler] = now
        return handler


class _Refused(asyncio.Protocol):
    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        assert isinstance(transport, asyncio.Transport)
        transport.write(_BUSY_ANSWER)
        transport.close()


class BoundedSite(web.SockSite):
    """A listening socket whose connections `connections` admits."""

    def __init__(self, runner: web.BaseRunner, sock: Any, connections: Connections) -> None:
        super().__init__(runner, sock, backlog=ACCEPTED_AT_ONCE)
        self._connections = connections

    async def start(self) -> None:
        await super(web.SockSite, self).start()  # the base's: registers the site
        server = self._runner.server
        assert server is not None
        def admitted() -> asyncio.BaseProtocol:
            return self._connections.admit(server)

        loop = asyncio.get_running_loop()
        self._server = await loop.create_server(admitted, sock=self._sock, backlog=self._backlog)
        self._sweeper = loop.create_task(self._connections.sweep(server))

    async def stop(self) -> None:
        sweeper = getattr(self, "_sweeper", None)
        if sweeper is not None:
            sweeper.cancel()
        await super().stop()
