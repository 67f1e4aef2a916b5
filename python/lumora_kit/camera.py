"""`Camera`: one camera in a `with` block."""

from __future__ import annotations

import math
import os
import threading
from collections.abc import Iterator
from types import TracebackType
from typing import Any

import numpy as np

import lumora

from . import quiet
from .controls import Controls
from .devices import CameraInfo, CameraSpec, find_camera
from .errors import (
    CameraClosedError,
    CameraDisconnectedError,
    CameraOpenError,
    FormatError,
    FrameTimeoutError,
    LumoraError,
)
from .formats import SWITCHABLE_PIXEL_FORMATS, Format, describe_offered, pixel_format_code
from .frame import Frame

_OPEN_OK = 1
# The module's unsigned failure codes, back to their signed value.
_UNSIGNED_OFFSET = 1 << 32
# How long `format` waits for a frame to learn the pixel format of a camera
# that was opened in a format the module does not report.
_FORMAT_PROBE_TIMEOUT_S = 2.0
# The longest wait readFrame takes in one call.
_LONGEST_WAIT_MS = 10_000

# The module drives one camera per process; this is the kit's Camera holding it.
_open_lock = threading.Lock()
_open_camera: Camera | None = None


class Camera:
    """One camera, opened on `with` (or `open()`) and closed at the end:

        with Camera(0) as cam:                    # index, device path or name
            cam.set_format(640, 480, "UYVY")
            frame = cam.read()                    # Frame: .image is a numpy array
            rgb = frame.to_rgb()
            cam.controls["brightness"] = 140

    The module drives one camera per process, so one `Camera` at a time can
    be open. With `quiet` (the default) the module's progress lines stay off
    standard output while the camera is open.
    """

    def __init__(self, camera: CameraSpec = 0, *, quiet: bool = True) -> None:
        self._which = camera
        self._quiet = quiet
        self._cam = lumora.Cam()
        self._info: CameraInfo | None = None
        self._open = False
        # Set in a fork()ed child for a camera its parent had open.
        self._inherited = False
        self._pixel_format = ""
        self.controls = Controls(self)

    # -- opening and closing -------------------------------------------------

    def open(self) -> Camera:
        global _open_camera
        if self._open:
            return self
        self._inherited = False
        info = find_camera(self._which)
        with _open_lock:
            if _open_camera is not None:
                raise LumoraError(
                    f"camera {_open_camera.info.index} ({_open_camera.info.name}) is open already; "
                    "lumora drives one camera at a time, close it first"
                )
            if self._quiet:
                quiet.hold()
            try:
                (code,) = self._cam.OpenDevice(info.index)
                if code != _OPEN_OK:
                    signed = code - _UNSIGNED_OFFSET if code >= _UNSIGNED_OFFSET // 2 else code
                    reason = _result_name(signed)
                    raise CameraOpenError(f"camera {info.index} ({info.name}) did not open: {reason}")
            except BaseException:
                if self._quiet:
                    quiet.release()
                raise
            _open_camera = self
        self._info = info
        self._open = True
        self._pixel_format = ""
        return self

    def close(self) -> None:
        global _open_camera
        if not self._open:
            return
        self._open = False
        try:
            self._cam.closeDevice()
        finally:
            with _open_lock:
                _open_camera = None
            if self._quiet:
                quiet.release()

    def __enter__(self) -> Camera:
        return self.open()

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        return self._open

    @property
    def info(self) -> CameraInfo:
        """The camera this object opened (or will open)."""
        if self._info is None:
            self._info = find_camera(self._which)
        return self._info

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<Camera {self._which!r} {state}>"

    # -- formats -------------------------------------------------------------

    @property
    def formats(self) -> list[Format]:
        """The camera's native formats, in the camera's order."""
        self._require_open()
        found: list[Format] = []
        while True:
            match self._cam.getCameraProperties(len(found)):
                case (str() as pixel_format, int() as width, int() as height, int() as fps):
                    found.append(Format(pixel_format_code(pixel_format), width, height, fps))
                case _:
                    return found

    @property
    def format(self) -> Format:
        """The current frame format. Its pixel format is the one last set,
        or the one a frame arrived in; when neither is known yet it waits
        for a frame to find out."""
        self._require_open()
        match self._cam.getFormat():
            case (True, int() as width, int() as height):
                pass
            case _:
                raise LumoraError(f"camera {self.info.index} did not report its format")
        offered = self.formats
        if not self._pixel_format:
            at_size = {f.pixel_format for f in offered if f.size == (width, height)}
            self._pixel_format = at_size.pop() if len(at_size) == 1 else self._probe_pixel_format()
        fps = next((f.fps for f in offered if (f.pixel_format, f.width, f.height) == (self._pixel_format, width, height)), 0)
        return Format(self._pixel_format, width, height, fps)

    def set_format(self, width: int, height: int, pixel_format: str) -> Format:
        """Switches to `width` x `height` in `pixel_format` and restarts the
        stream. Raises FormatError, saying what the camera offers, when the
        camera does not offer that format or refuses it."""
        self._require_open()
        offered = self.formats
        codes = {f.pixel_format.upper(): f.pixel_format for f in offered}
        code = codes.get(pixel_format.upper(), pixel_format)
        wanted = f"{code} {width}x{height}"
        matches = [f for f in offered if (f.pixel_format, f.width, f.height) == (code, width, height)]
        if not matches:
            raise FormatError(f"the camera does not offer {wanted}; it offers {describe_offered(offered)}")
        if code not in SWITCHABLE_PIXEL_FORMATS and code != self._current_pixel_format():
            switchable = [f for f in offered if f.pixel_format in SWITCHABLE_PIXEL_FORMATS]
            raise FormatError(
                f"lumora switches a camera to UYVY or Y8 only (or changes the size within its current "
                f"pixel format), so {wanted} is out of reach; reachable: {describe_offered(switchable)}"
            )
        (accepted,) = self._cam.setFormat(width, height, code)
        if accepted is not True:
            raise FormatError(f"the camera refused {wanted}")
        self._pixel_format = code
        return matches[0]

    def _probe_pixel_format(self) -> str:
        """The pixel format of the next frame, or "" when none comes."""
        try:
            return self.read(_FORMAT_PROBE_TIMEOUT_S).pixel_format
        except FrameTimeoutError:
            return ""

    def _current_pixel_format(self) -> str:
        return self.format.pixel_format

    # -- frames --------------------------------------------------------------

    def read(self, timeout: float = 0.1, *, out: Any = None) -> Frame:
        """The next frame to arrive, waiting up to `timeout` seconds. Raises
        FrameTimeoutError when none came, CameraDisconnectedError when the
        camera is gone. Other Python threads run while it waits.

        With `out` (a writable buffer, where the module reads into one) the
        frame's copy lands there and `image` shows that memory; a frame that
        does not fit raises ValueError and stays for the next read."""
        self._require_open()
        remaining_ms = max(0, math.ceil(timeout * 1000))
        into = {} if out is None else {"out": out}
        while True:
            # The module waits at most _LONGEST_WAIT_MS per call.
            wait_ms = min(remaining_ms, _LONGEST_WAIT_MS)
            try:
                native = self._cam.readFrame(wait_ms, **into)
            except lumora.Cam.UnpluggedError as error:
                raise CameraDisconnectedError(f"camera {self.info.index} ({self.info.name}) is gone: {error}") from error
            remaining_ms -= wait_ms
            if native is not None:
                break
            if remaining_ms <= 0:
                raise FrameTimeoutError(f"no frame from camera {self.info.index} within {timeout:g} s")
        frame = _frame_from_native(native)
        self._pixel_format = frame.pixel_format
        return frame

    def frames(self, count: int | None = None, *, timeout: float = 2.0) -> Iterator[Frame]:
        """Yields frames as they arrive: `count` of them, or until the loop
        stops. Raises FrameTimeoutError when no frame came for `timeout`
        seconds."""
        taken = 0
        while count is None or taken < count:
            yield self.read(timeout)
            taken += 1

    # -- helpers -------------------------------------------------------------

    def _require_open(self) -> None:
        if self._inherited:
            raise CameraClosedError(
                f"camera {self._which!r} was opened by the parent process; a forked child "
                "opens its own camera (a new Camera, or open() again)"
            )
        if not self._open:
            raise CameraClosedError(f"camera {self._which!r} is not open; use `with Camera(...)` or call open()")

    @property
    def _native(self) -> lumora.Cam:
        """For the controls mapping: the module's camera, once open."""
        self._require_open()
        return self._cam


def _forget_cameras_in_child() -> None:
    """In a fork()ed child: the module has forgotten the parent's camera, and
    so does the kit, so that the child can open one of its own. A lock held
    by another of the parent's threads at the fork would stay held here."""
    global _open_camera, _open_lock
    _open_lock = threading.Lock()
    inherited, _open_camera = _open_camera, None
    quiet.forget_in_child(held=inherited is not None and inherited._quiet)
    if inherited is not None:
        inherited._open = False
        inherited._inherited = True


os.register_at_fork(after_in_child=_forget_cameras_in_child)


def _frame_from_native(native: lumora.Cam.Frame) -> Frame:
    image = np.asarray(native)
    return Frame(
        image=image,
        width=native.width,
        height=native.height,
        pixel_format=native.pixelFormat,
        size=native.size,
        sequence=native.sequence,
        timestamp=native.timestamp,
    )


def _result_name(code: int) -> str:
    try:
        return str(lumora.Result(code).name)
    except ValueError:
        return "no such camera" if code == 0 else f"code {code}"

