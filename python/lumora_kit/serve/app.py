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
from collections.abc import Callable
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
from .guard import ServedAddress, guard, safe_headers
from .preview import SNAPSHOT_QUALITY, encode_preview, luminance_histogram
from .reader import CameraGone, FrameReader

T = TypeVar("T")

BOUNDARY = "lumoraframe"
# The longest a snapshot or histogram waits for the camera's next frame.
_FRAME_WAIT_S = 3.0
# How long a watcher may take to receive one preview before its stream is
# closed: far longer than a slow link needs for a large frame.
STALLED_S = 30.0
# POST bodies are a few controls; anything larger is not from the panel.
_MAX_BODY_BYTES = 64 * 1024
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

    async def on_camera(self, call: Callable[..., T], *args: Any) -> T:
        return await asyncio.get_running_loop().run_in_executor(self.camera_thread, call, *args)


PANEL = web.AppKey("panel", Panel)


def create_app(camera: Camera, served: ServedAddress) -> web.Application:
    """The application for an open camera; the reader starts with the app."""
    app = web.Application(middlewares=[guard(served)], client_max_size=_MAX_BODY_BYTES)
    panel = Panel(camera, served)
    app[PANEL] = panel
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
    response = web.StreamResponse(
        headers={"Content-Type": f"multipart/x-mixed-replace; boundary={BOUNDARY}", "Cache-Control": "no-store"}
    )
    await response.prepare(request)
    version = 0
    with reader.watch():
        try:
            while True:
                preview = await reader.next_preview(version)
                version = preview.version
                head = (
                    f"--{BOUNDARY}\r\n"
                    "Content-Type: image/jpeg\r\n"
                    f"Content-Length: {len(preview.jpeg)}\r\n"
                    f"X-Frame-Sequence: {preview.sequence}\r\n"
                    f"X-Frame-Captured: {preview.captured:.6f}\r\n"
                    f"X-Frame-Format: {preview.pixel_format} {preview.frame_width}x{preview.frame_height}\r\n"
                    f"X-Preview-Size: {preview.width}x{preview.height}\r\n"
                    "\r\n"
                ).encode()
                await response.write(head + preview.jpeg + b"\r\n")
                # The next frame goes once this one is nearly through; the
                # frames made meanwhile are skipped. A watcher that takes no
                # frame for this long has stalled: the stream ends rather
                # than keep the encoder at work for nobody (the page opens a
                # new one when it is back).
                if not await drained_below(request.transport, len(preview.jpeg), STALLED_S):
                    if request.transport is not None:
                        request.transport.abort()  # what it holds will not be read either
                    break
        except (CameraGone, ConnectionError):
            pass
    return response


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
    # The frame is copied on the reader's thread and encoded off it, so the
    # stream goes on meanwhile.
    try:
        frame = await _reader(request).with_next_frame(_copy, _FRAME_WAIT_S)
    except (FrameTimeoutError, CameraGone) as error:
        return _error(503, str(error))
    try:
        body = await asyncio.to_thread(encode, frame)
    except ConversionError as error:
        return _error(503, f"the frame cannot be saved: {error}")
    return _attachment(body, kind, frame.sequence, suffix)


async def snapshot_jpeg(request: web.Request) -> web.Response:
    """The next frame at full size: MJPG as it came, anything else encoded."""
    return await _snapshot(request, _full_jpeg, "image/jpeg", "jpg")


async def snapshot_png(request: web.Request) -> web.Response:
    """The next frame at full size as PNG (the page's snapshot button)."""
    return await _snapshot(request, _png, "image/png", "png")


async def get_histogram(request: web.Request) -> web.Response:
    def measure(frame: Frame) -> dict[str, Any]:
        return {"sequence": frame.sequence, "bins": luminance_histogram(frame)}

    try:
        return _json(await _reader(request).with_next_frame(measure, _FRAME_WAIT_S))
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
            "frames_read": reader.frames_read,
            "watchers": reader.watchers,
            "preview_problem": reader.preview_problem,
            "failure": reader.failure,
            "opened": reader.opened,
        }
    )


# -- controls and formats ------------------------------------------------------


async def _body(request: web.Request) -> Any:
    try:
        return await request.json()
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise api.BadRequest(f"the body is not JSON: {error}") from None
    except LookupError:  # "Content-Type: application/json; charset=nonsense"
        raise api.BadRequest(f"the body is not JSON: unknown charset {request.charset!r}") from None
    except RecursionError:
        raise api.BadRequest("the body is not JSON: nested too deeply") from None


async def _camera_call(request: web.Request, call: Callable[..., dict[str, Any]], *args: Any) -> web.Response:
    failure = _reader(request).failure
    if failure:  # an unplugged camera lists no controls and refuses reads: say why instead
        return _error(503, failure)
    try:
        return _json(await request.app[PANEL].on_camera(call, request.app[PANEL].camera, *args))
    except api.BadRequest as error:
        return _error(400, str(error))
    except LumoraError as error:
        return _error(503, str(error))


async def get_controls(request: web.Request) -> web.Response:
    return await _camera_call(request, api.controls_json)


async def post_controls(request: web.Request) -> web.Response:
    try:
        body = await _body(request)
    except api.BadRequest as error:
        return _error(400, str(error))
    return await _camera_call(request, api.apply_controls, body)


async def get_formats(request: web.Request) -> web.Response:
    return await _camera_call(request, api.formats_json)


async def post_format(request: web.Request) -> web.Response:
    try:
        body = await _body(request)
    except api.BadRequest as error:
        return _error(400, str(error))
    # The reader opens a camera that went away again in the mode applied last.
    return await _camera_call(request, api.apply_format, body, _reader(request).remember_mode)
