"""The panel's aiohttp application: the page, the preview stream, snapshots
and the JSON API, behind the guard.

Built and run on the event loop's thread. Camera calls other than reading
frames (controls, formats) run on one camera thread of their own, one at a
time, so the loop never waits on the camera; the reader thread reads.
"""

from __future__ import annotations

import asyncio
import dataclasses
import json
import time
from collections.abc import Awaitable, Callable
from concurrent.futures import ThreadPoolExecutor
from importlib import resources
from typing import Any, TypeVar

from aiohttp import web

from ..camera import Camera
from ..errors import ConversionError, FrameTimeoutError, LumoraError
from ..frame import Frame
from ..png import encode_png
from . import api
from .backlog import drained_below
from .connections import IDLE_S, Connections, connection_limit
from .guard import ServedAddress, guard, safe_headers
from .preview import SNAPSHOT_QUALITY, encode_preview, luminance_histogram
from .reader import CameraGone, FrameReader, NoPreview

T = TypeVar("T")

BOUNDARY = "lumoraframe"
# The longest a snapshot or histogram waits for the camera's next frame.
_FRAME_WAIT_S = 3.0
# How long a watcher may take to receive one preview before its stream is
# closed: far longer than a slow link needs for a large frame.
STALLED_S = 30.0
# POST bodies are a few controls; anything larger is not from the panel.
_MAX_BODY_BYTES = 64 * 1024
# How often a stream waiting for a frame looks whether its watcher left.
_WATCHER_CHECK_S = 1.0
_STREAM_HEADERS = {"Content-Type": f"multipart/x-mixed-replace; boundary={BOUNDARY}", "Cache-Control": "no-store"}
# The app's own files, the only paths served besides the API: URL path ->
# (file in the static folder, content type).
STATIC_FILES = {
    "/": ("index.html", "text/html"),
    "/panel.js": ("panel.js", "text/javascript"),
    "/panel.css": ("panel.css", "text/css"),
}
_PAGE_POLICY = "default-src 'self'; img-src 'self' blob: data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"

class Panel:
    """The state the handlers share: the camera, its reader and its thread."""

    def __init__(self, camera: Camera, served: ServedAddress) -> None:
        self.camera = camera
        self.served = served
        self.camera_thread = ThreadPoolExecutor(max_workers=1, thread_name_prefix="lumora-serve-camera")
        self.reader: FrameReader | None = None
        self._in_flight: dict[str, asyncio.Future[Any]] = {}

    async def on_camera(self, call: Callable[..., T], *args: Any) -> T:
        return await asyncio.get_running_loop().run_in_executor(self.camera_thread, call, *args)

    async def shared(self, key: str, make: Callable[[], Awaitable[T]]) -> T:
        """`make()`'s result, made once for every request that asks while it
        is being made: a thousand snapshots at once take one frame, one copy
        and one encoding."""
        task = self._in_flight.get(key)
        if task is None:
            task = asyncio.ensure_future(make())
            self._in_flight[key] = task
            task.add_done_callback(lambda _: self._in_flight.pop(key, None))
        result: T = await asyncio.shield(task)  # a request that leaves does not end it for the others
        return result


PANEL = web.AppKey("panel", Panel)
CONNECTIONS = web.AppKey("connections", Connections)


def create_app(camera: Camera, served: ServedAddress) -> web.Application:
    """The application for an open camera; the reader starts with the app."""
    connections = Connections(connection_limit())
    app = web.Application(middlewares=[connections.middleware(), guard(served)], client_max_size=_MAX_BODY_BYTES)
    panel = Panel(camera, served)
    app[PANEL] = panel
    app[CONNECTIONS] = connections
    files = {path: (_static_text(name), kind) for path, (name, kind) in STATIC_FILES.items()}
    for path, (text, kind) in files.items():
        app.router.add_get(path, _static_handler(text, kind))
    app.router.add_get("/stream.mjpg", stream)
    app.router.add_get("/snapshot.jpg", snapshot_jpeg)
    app.router.add_get("/snapshot.png", snapshot_png)
    app.router.add_get("/api/controls", get_controls)
    app.router.add_post("/api/controls", post_controls)
    app.router.add_get("/api/formats", get_formats)
    app.router.add_post("/api/format", post_format)
    app.router.add_get("/api/histogram", get_histogram)
    app.router.add_get("/api/status", get_status)
    app.on_response_prepare.append(safe_headers)
    app.on_startup.append(_start_reader)
    app.on_shutdown.append(_stop_reader)
    return app


def _static_text(name: str) -> bytes:
    return resources.files(__package__).joinpath("static", name).read_bytes()


def _static_handler(body: bytes, kind: str) -> Callable[[web.Request], Any]:
    async def handler(request: web.Request) -> web.Response:
        response = web.Response(body=body, content_type=kind, charset="utf-8")
        response.headers["Content-Security-Policy"] = _PAGE_POLICY
        response.headers["Cache-Control"] = "no-cache"
        return response

    return handler


async def _start_reader(app: web.Application) -> None:
    panel = app[PANEL]
    panel.reader = FrameReader(panel.camera, asyncio.get_running_loop())
    panel.reader.start()


async def _stop_reader(app: web.Application) -> None:
    panel = app[PANEL]
    if panel.reader is not None:
        await panel.reader.stop()
    panel.camera_thread.shutdown(wait=True)


def _reader(request: web.Request) -> FrameReader:
    reader = request.app[PANEL].reader
    assert reader is not None, "the reader starts with the app"
    return reader


def _error(status: int, reason: str) -> web.Response:
    return web.json_response({"error": reason}, status=status, headers={"Cache-Control": "no-store"})


def _json(value: Any) -> web.Response:
    return web.json_response(value, headers={"Cache-Control": "no-store"})


# -- preview -------------------------------------------------------------------


async def stream(request: web.Request) -> web.StreamResponse:
    """Multipart JPEGs, each part stamped with the frame it shows. A watcher
    gets the newest preview when its last one has gone out, so a slow
    browser skips frames rather than falling behind."""
    reader = _reader(request)
    if reader.failure:  # the camera is gone: say so, not an empty stream
        return _error(503, reader.failure)
    unshowable = await reader.showable(_FRAME_WAIT_S)
    if unshowable:  # H264, HEVC: nothing to stream, and the watcher is told why
        return _error(415, unshowable)
    if request.method == "HEAD":  # the headers a GET gets, and no endless body
        return web.Response(headers=_STREAM_HEADERS)
    response = web.StreamResponse(headers=_STREAM_HEADERS)
    await response.prepare(request)
    with reader.watch():
        try:
            try:
                await _send_previews(request, response, reader)
            except NoPreview as why:
                # The mode changed to one the preview cannot show: a last
                # part says so, and the stream ends (a new one is answered 415).
                await _send_part(response, {"Content-Type": "application/json"}, json.dumps({"error": str(why)}).encode())
        except (CameraGone, ConnectionError):
            pass
    return response


async def _send_previews(request: web.Request, response: web.StreamResponse, reader: FrameReader) -> None:
    version = 0
    while True:
        preview = await reader.next_preview(version, _WATCHER_CHECK_S)
        if request.transport is None or request.transport.is_closing():
            return  # the watcher left while no frame came: it is not counted on
        if preview is None:
            continue
        version = preview.version
        headers = {
            "Content-Type": "image/jpeg",
            "X-Frame-Sequence": str(preview.sequence),
            "X-Frame-Captured": f"{preview.captured:.6f}",
            "X-Frame-Format": f"{preview.pixel_format} {preview.frame_width}x{preview.frame_height}",
            "X-Preview-Size": f"{preview.width}x{preview.height}",
        }
        await _send_part(response, headers, preview.jpeg)
        # The next frame goes once this one is nearly through; the frames
        # made meanwhile are skipped. A watcher that takes no frame for this
        # long has stalled: the stream ends rather than keep the encoder at
        # work for nobody (the page opens a new one when it is back).
        if not await drained_below(request.transport, len(preview.jpeg), STALLED_S):
            if request.transport is not None:
                request.transport.abort()  # what it holds will not be read either
            return


async def _send_part(response: web.StreamResponse, headers: dict[str, str], body: bytes) -> None:
    lines = [f"--{BOUNDARY}", *(f"{name}: {value}" for name, value in headers.items()), f"Content-Length: {len(body)}"]
    await response.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body + b"\r\n")


def _attachment(body: bytes, kind: str, sequence: int, suffix: str) -> web.Response:
    name = f"lumora-{time.strftime('%Y%m%d-%H%M%S')}-{sequence}.{suffix}"
    return web.Response(
        body=body,
        content_type=kind,
        headers={"Content-Disposition": f'attachment; filename="{name}"', "Cache-Control": "no-store"},
    )


def _copy(frame: Frame) -> Frame:
    return dataclasses.replace(frame, image=frame.image.copy())


def _full_jpeg(frame: Frame) -> bytes:
    return encode_preview(frame, bound=None, quality=SNAPSHOT_QUALITY)[0]


def _png(frame: Frame) -> bytes:
    return encode_png(frame.to_rgb())


async def _snapshot(request: web.Request, encode: Callable[[Frame], bytes], kind: str, suffix: str) -> web.Response:
    reader = _reader(request)

    async def make() -> tuple[bytes, int]:
        # The frame is copied on the reader's thread and encoded off it, so
        # the stream goes on meanwhile; the copy is let go once encoded.
        frame = await reader.with_next_frame(_copy, _FRAME_WAIT_S)
        return await asyncio.to_thread(encode, frame), frame.sequence

    try:
        body, sequence = await request.app[PANEL].shared(suffix, make)
    except (FrameTimeoutError, CameraGone) as error:
        return _error(503, str(error))
    except ConversionError as error:
        return _error(503, f"the frame cannot be saved: {error}")
    return _attachment(body, kind, sequence, suffix)


async def snapshot_jpeg(request: web.Request) -> web.Response:
    """The next frame at full size: MJPG as it came, anything else encoded."""
    return await _snapshot(request, _full_jpeg, "image/jpeg", "jpg")


async def snapshot_png(request: web.Request) -> web.Response:
    """The next frame at full size as PNG (the page's snapshot button)."""
    return await _snapshot(request, _png, "image/png", "png")


async def get_histogram(request: web.Request) -> web.Response:
    def measure(frame: Frame) -> dict[str, Any]:
        return {"sequence": frame.sequence, "bins": luminance_histogram(frame)}

    reader = _reader(request)
    try:
        return _json(await request.app[PANEL].shared("histogram", lambda: reader.with_next_frame(measure, _FRAME_WAIT_S)))
    except (FrameTimeoutError, CameraGone) as error:
        return _error(503, str(error))
    except ConversionError as error:
        return _json({"sequence": None, "bins": None, "reason": str(error)})


async def get_status(request: web.Request) -> web.Response:
    panel = request.app[PANEL]
    reader = _reader(request)
    info = panel.camera.info
    return _json(
        {
            "camera": info.to_dict(),
            "server_time": time.time(),
            "camera_rate": round(reader.camera_rate, 2),
            "frame_age": None if (age := reader.frame_age) is None else round(age, 3),
            "stalled": reader.stalled,
            "frames_read": reader.frames_read,
            "watchers": reader.watchers,
            "preview_problem": reader.preview_problem,
            "failure": reader.failure,
            "opened": reader.opened,
            "reopen_tries": reader.reopen_tries,
        }
    )


# -- controls and formats ------------------------------------------------------


async def _body(request: web.Request) -> Any:
    try:
        async with asyncio.timeout(IDLE_S):  # a body sent a byte at a time holds a connection
            text = await request.text()
    except TimeoutError:
        raise api.BadRequest(f"the body did not arrive within {IDLE_S:g} s", status=408) from None
    except LookupError:  # "Content-Type: application/json; charset=nonsense"
        raise api.BadRequest(f"the body is not JSON: unknown charset {request.charset!r}") from None
    except UnicodeDecodeError as error:
        raise api.BadRequest(f"the body is not JSON: {error}") from None
    try:
        return json.loads(text)
    except ValueError as error:  # bad JSON, or an integer of more digits than Python reads
        raise api.BadRequest(f"the body is not JSON: {error}") from None
    except RecursionError:
        raise api.BadRequest("the body is not JSON: nested too deeply") from None


async def _camera_call(request: web.Request, call: Callable[..., dict[str, Any]], *args: Any) -> web.Response:
    failure = _reader(request).failure
    if failure:  # an unplugged camera lists no controls and refuses reads: say why instead
        return _error(503, failure)
    try:
        return _json(await request.app[PANEL].on_camera(call, request.app[PANEL].camera, *args))
    except api.BadRequest as error:
        return _error(error.status, str(error))
    except LumoraError as error:
        return _error(503, str(error))


async def get_controls(request: web.Request) -> web.Response:
    return await _camera_call(request, api.controls_json)


async def post_controls(request: web.Request) -> web.Response:
    try:
        body = await _body(request)
    except api.BadRequest as error:
        return _error(error.status, str(error))
    return await _camera_call(request, api.apply_controls, body)


async def get_formats(request: web.Request) -> web.Response:
    return await _camera_call(request, api.formats_json)


async def post_format(request: web.Request) -> web.Response:
    try:
        body = await _body(request)
    except api.BadRequest as error:
        return _error(error.status, str(error))
    # The reader opens a camera that went away again in the mode applied last.
    return await _camera_call(request, api.apply_format, body)
