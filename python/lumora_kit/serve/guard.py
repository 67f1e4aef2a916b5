"""What the panel refuses before any handler runs: a Host header that is not
the served address (a page on another name reaching a local server through
DNS rebinding), a request target naming a host of its own (which would stand
in for the Host header), a POST from another origin or that is not JSON."""

from __future__ import annotations

import ipaddress
import socket

from aiohttp import web
from aiohttp.typedefs import Handler, Middleware

_WILDCARDS = ("0.0.0.0", "::", "")
_LOOPBACK_NAMES = ("localhost", "127.0.0.1", "[::1]")


def is_loopback(host: str) -> bool:
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


class ServedAddress:
    """The names a request may call the server by. Bound to one address:
    that address (and `localhost`, 127.0.0.1 and [::1] when it is a loopback
    one). Bound to every
    address: any IP literal, `localhost` and this machine's names, since a
    rebinding page can only come through a name it controls."""

    def __init__(self, host: str, port: int) -> None:
        self.host = host
        self.port = port
        self._any_ip = host in _WILDCARDS
        names = {_bracketed(host).lower()}
        if is_loopback(host) or self._any_ip:
            names.update(_LOOPBACK_NAMES)
        if self._any_ip:
            names.update(n.lower() for n in (socket.gethostname(), socket.getfqdn()))
        self._names = names

    def bound(self, address: str, port: int) -> None:
        """Takes what the listener got: the port picked for port 0, and the
        address a name given as the host resolved to, which is as much the
        served address as the name."""
        self.port = port
        if not self._any_ip:
            self._names.add(_bracketed(address).lower())

    def allows(self, host_header: str | None) -> bool:
        if not host_header:
            return False
        name, port = _split_host(host_header.strip().lower())
        if port != self.port:
            return False
        if name in self._names:
            return True
        return self._any_ip and _is_ip(name)


def guard(served: ServedAddress) -> Middleware:
    @web.middleware
    async def middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
        host = request.headers.get("Host")
        if not request.raw_path.startswith("/"):
            # "GET http://other.example/ HTTP/1.1" names its host in place of
            # Host; only proxies take that form, and this is no proxy.
            return _refuse(400, "send the path alone as the request target, e.g. GET /api/controls")
        if not served.allows(host):
            return _refuse(421, f"this server answers to its own address only, not Host {host!r}")
        # A path or method the panel does not serve, before the body's checks: no body makes it right.
        unrouted = request.match_info.http_exception
        if isinstance(unrouted, web.HTTPMethodNotAllowed):
            allowed = ", ".join(sorted(unrouted.allowed_methods))
            response = _refuse(405, f"{request.path} takes {allowed}, not {request.method}")
            response.headers["Allow"] = allowed
            return response
        if unrouted is not None:
            return _refuse(unrouted.status, "the panel serves its page and its API only")
        if request.method not in ("GET", "HEAD"):
            origin = request.headers.get("Origin")
            if origin is not None and origin.lower() != f"http://{host}".lower():
                return _refuse(403, f"requests that change the camera come from this panel only, not origin {origin!r}")
            if request.content_type != "application/json":
                return _refuse(415, "the request body is JSON: send Content-Type: application/json")
        return await handler(request)

    return middleware


async def safe_headers(request: web.Request, response: web.StreamResponse) -> None:
    """For `on_response_prepare`: every answer, streams included, before it is sent."""
    response.headers.setdefault("X-Content-Type-Options", "nosniff")
    response.headers.setdefault("Referrer-Policy", "no-referrer")
    # Another site's page may not even embed the preview or a snapshot.
    response.headers.setdefault("Cross-Origin-Resource-Policy", "same-origin")


def _refuse(status: int, reason: str) -> web.Response:
    return web.json_response({"error": reason}, status=status)


def _bracketed(host: str) -> str:
    return f"[{host}]" if ":" in host and not host.startswith("[") else host


def _split_host(text: str) -> tuple[str, int | None]:
    """("name", port) from a Host header; port None when absent or malformed."""
    if text.startswith("["):
        name, _, rest = text.partition("]")
        name += "]"
        port_text = rest[1:] if rest.startswith(":") else ""
    else:
        name, _, port_text = text.rpartition(":") if ":" in text else (text, "", "")
    if not port_text:
        return name, 80
    # ASCII digits only: "²" is a digit to str.isdigit() and not to int().
    return name, int(port_text) if port_text.isascii() and port_text.isdigit() else None


def _is_ip(name: str) -> bool:
    try:
        ipaddress.ip_address(name.strip("[]"))
    except ValueError:
        return False
    return True
