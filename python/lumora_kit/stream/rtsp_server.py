"""Cameras served over RTSP on GStreamer's RTSP server.

Created and run on one thread, whose GLib main loop answers the clients;
each camera is read by its feed's own thread (feed.py). One shared stream
per camera: every client of a camera watches the same encoding of the same
read. MJPG goes out as RTP/JPEG as the camera sent it, H.264 as it came;
raw formats are encoded to H.264 with x264's zero-latency tuning."""

from __future__ import annotations

import ipaddress
import socket
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from ..errors import LumoraError
from ..formats import Format
from .credentials import ENVIRONMENT_VARIABLE, Credentials
from .feed import CameraFeed
from .gstreamer import load

DEFAULT_PORT = 8554
DEFAULT_BITRATE_KBPS = 4000
# Frames a stream's source holds before it drops the oldest: enough to ride
# out a scheduling hiccup, few enough that a stalled encoder adds no delay.
_SOURCE_QUEUE_FRAMES = 2
# Raw pixel formats by their GStreamer names.
_RAW_FORMATS = {
    "YUY2": "YUY2", "UYVY": "UYVY", "YVYU": "YVYU", "NV12": "NV12", "I420": "I420", "YV12": "YV12",
    "Y8": "GRAY8", "Y16": "GRAY16_LE", "RGB": "RGB", "BGR": "BGR",
}  # fmt: skip
_ROLE = "viewer"


class StreamError(LumoraError):
    """A stream that cannot be served: a format RTSP cannot carry, an
    address that cannot be listened on, a server that needs credentials."""


@dataclass(frozen=True)
class ServedCamera:
    """One camera's place on the server: its path and the mode it is served in."""

    path: str
    format: Format


def pipeline_description(fmt: Format, bitrate_kbps: int) -> str:
    """The GStreamer pipeline that takes `fmt`'s frames from an appsrc
    named "src" to a payloader named "pay0", as the RTSP server wants it."""
    rate = fmt.rate or (0, 1)
    size = f"width={fmt.width},height={fmt.height},framerate={rate[0]}/{rate[1]}"
    source = (
        f"appsrc name=src is-live=true format=time do-timestamp=false block=false "
        f"max-buffers={_SOURCE_QUEUE_FRAMES} max-bytes=0 max-time=0 leaky-type=downstream"
    )
    if fmt.pixel_format == "MJPG":
        return f"( {source} caps=image/jpeg,{size} ! rtpjpegpay name=pay0 pt=26 )"
    if fmt.pixel_format == "H264":
        caps = f"video/x-h264,stream-format=byte-stream,alignment=au,{size}"
        return f"( {source} caps={caps} ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )"
    raw = _RAW_FORMATS.get(fmt.pixel_format)
    if raw is None:
        raise StreamError(f"{fmt.pixel_format} cannot be streamed; choose an MJPG or raw mode")
    one_second = max(1, round(fmt.fps)) if fmt.fps else 30
    encoder = (
        f"x264enc tune=zerolatency speed-preset=ultrafast bitrate={bitrate_kbps} key-int-max={one_second}"
    )
    return (
        f"( {source} caps=video/x-raw,format={raw},{size} ! videoconvert ! video/x-raw,format=I420 ! {encoder} "
        f"! rtph264pay name=pay0 pt=96 config-interval=-1 )"
    )


def needs_credentials(host: str) -> bool:
    """Whether `host` lets other machines in: anything but the loopback
    addresses (a name counts by every address it resolves to)."""
    try:
        return not ipaddress.ip_address(host).is_loopback
    except ValueError:
        pass
    try:
        resolved = {info[4][0] for info in socket.getaddrinfo(host, None)}
    except OSError:
        return True
    return not resolved or any(not ipaddress.ip_address(str(a).split("%")[0]).is_loopback for a in resolved)


class RtspServer:
    """Serves cameras at rtsp://HOST:PORT/PATH. On an address other
    machines can reach it requires `credentials` (RTSP Digest) unless
    `anonymous` is said explicitly. Only the cameras' paths exist."""

    def __init__(
        self,
        host: str = "127.0.0.1",
        port: int = DEFAULT_PORT,
        *,
        credentials: Credentials | None = None,
        anonymous: bool = False,
        bitrate_kbps: int = DEFAULT_BITRATE_KBPS,
    ) -> None:
        if credentials is None and not anonymous and needs_credentials(host):
            raise StreamError(
                f"other machines can reach {host}: set {ENVIRONMENT_VARIABLE}=USER:PASSWORD (or give a "
                "credentials file) so that only they can watch, or say --no-auth to let anyone watch"
            )
        if bitrate_kbps < 1:
            raise ValueError(f"bitrate_kbps must be at least 1, not {bitrate_kbps}")
        self._g = load()
        self.host = host
        self.credentials = credentials
        self._bitrate = bitrate_kbps
        self._server = self._g.GstRtspServer.RTSPServer()
        self._server.set_address(host)
        self._server.set_service(str(port))
        if credentials is not None:
            self._server.set_auth(self._auth(credentials))
        self._feeds: dict[str, CameraFeed] = {}
        self._served: list[ServedCamera] = []
        self._loop = self._g.GLib.MainLoop()
        self._source_id = 0
        self.ended: dict[str, str] = {}

    def _auth(self, credentials: Credentials) -> Any:
        server = self._g.GstRtspServer
        auth = server.RTSPAuth()
        token = server.RTSPToken()
        token.set_string("media.factory.role", _ROLE)
        # Digest: the password never crosses the network in the clear.
        auth.set_supported_methods(self._g.GstRtsp.RTSPAuthMethod.DIGEST)
        auth.add_digest(credentials.user, credentials.password, token)
        return auth

    def add_camera(self, camera: Any, path: str, *, on_end: Callable[[str, str], None] | None = None) -> ServedCamera:
        """Serves `camera` (read from now on, by a thread of its own) at
        /`path`. `on_end(path, reason)` runs when the camera goes away."""
        if not path or "/" in path or path in self._feeds:
            raise ValueError(f"bad or repeated stream path {path!r}")
        fmt = camera.format
        factory = self._g.GstRtspServer.RTSPMediaFactory()
        factory.set_launch(pipeline_description(fmt, self._bitrate))
        factory.set_shared(True)
        if self.credentials is not None:
            permissions = f"{_ROLE}, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
            factory.add_role_from_structure(self._g.Gst.Structure.from_string(permissions)[0])

        def ended(reason: str) -> None:
            self.ended[path] = reason
            self._g.GLib.idle_add(self._unmount, path)
            if on_end is not None:
                on_end(path, reason)

        feed = CameraFeed(camera, ended)
        factory.connect("media-configure", lambda _factory, media: self._stream_started(feed, media))
        self._server.get_mount_points().add_factory(f"/{path}", factory)
        self._feeds[path] = feed
        served = ServedCamera(path, fmt)
        self._served.append(served)
        return served

    def _stream_started(self, feed: CameraFeed, media: Any) -> None:
        source = media.get_element().get_by_name("src")
        feed.add(source)
        media.connect("unprepared", lambda _media: feed.remove(source))

    def _unmount(self, path: str) -> bool:
        self._server.get_mount_points().remove_factory(f"/{path}")
        if len(self.ended) == len(self._feeds):
            self._loop.quit()
        return False

    @property
    def port(self) -> int:
        return int(self._server.get_bound_port())

    def urls(self) -> dict[str, str]:
        """Each camera's address, once the server listens."""
        host = f"[{self.host}]" if ":" in self.host else self.host
        return {s.path: f"rtsp://{host}:{self.port}/{s.path}" for s in self._served}

    def start(self) -> None:
        """Listens (on the calling thread's main context) and starts every
        camera's feed; raises StreamError when the address is taken."""
        self._source_id = self._server.attach(None)
        if not self._source_id:
            raise StreamError(f"cannot listen on {self.host} port {self._server.get_service()}")
        for feed in self._feeds.values():
            feed.start()

    def run(self) -> None:
        """Answers clients until stop() or until every camera is gone."""
        self._loop.run()

    def stop(self) -> None:
        """Ends the main loop; safe from any thread."""

        def quit_loop() -> bool:
            self._loop.quit()
            return False

        self._g.GLib.idle_add(quit_loop)

    def close(self) -> None:
        for feed in self._feeds.values():
            feed.stop()
        if self._source_id:
            self._g.GLib.source_remove(self._source_id)
            self._source_id = 0
        pool = self._server.get_session_pool()
        pool.cleanup()

    def stop_on_signals(self, signals: list[int], stopped: Callable[[int], None]) -> None:
        """Stops the loop on each of `signals` (handled by GLib, so they land
        while it waits), telling `stopped` which one came."""
        for number in signals:
            def handler(number: int = number) -> bool:
                stopped(number)
                self._loop.quit()
                return False

            self._g.GLib.unix_signal_add(self._g.GLib.PRIORITY_HIGH, number, handler)
