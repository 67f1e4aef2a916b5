"""`Camera`: one camera in a `with` block."""

from __future__ import annotations

import math
import os
import time
import warnings
import weakref
from collections.abc import Callable, Iterator
from types import TracebackType
from typing import Any, TypeVar

import numpy as np
import numpy.typing as npt

import lumora

from .controls import Controls
from .devices import CameraInfo, CameraSpec, find_camera
from .errors import (
    CameraClosedError,
    CameraDisconnectedError,
    CameraOpenError,
    ConversionError,
    FormatError,
    FrameTimeoutError,
    LumoraError,
    UsbBandwidthError,
)
from .formats import Format, canonical_pixel_format, describe_offered, rate_text
from .frame import Frame
from .watch import wait_for_camera

# Two rates are the same when they differ by less than this part (29.97 is
# not 30, but 30000/1001 is 29.97).
_SAME_RATE = 1e-4
# The default read waits this many frame intervals, at least _MIN_TIMEOUT_S,
# and _START_ALLOWANCE_S more for the first frame of a streaming run (a
# camera takes a while to start after a format change).
_INTERVALS_PER_READ = 3
_MIN_TIMEOUT_S = 0.1
_START_ALLOWANCE_S = 2.0
# The frame interval assumed when the camera gives no rate.
_UNKNOWN_INTERVAL_S = 1.0
# A long read waits in slices this long: Python handles Ctrl-C (and other
# signals) between two module calls only. Frames arriving between two slices
# wait in the module for the next one.
_SLICE_MS = 100

# How a session says that it has no camera open ("readFrame: the session has
# no camera open; ...").
_NOT_OPEN = ": the session has no camera open"

# Bytes per pixel of a frame read with `convert`.
_CONVERTED_CHANNELS = {"RGB": 3, "BGR": 3, "GREY": 1}

# A camera listed again that does not open yet is tried again after this.
_REOPEN_PAUSE_S = 0.2

_T = TypeVar("_T")
# What `Camera(format=...)` takes besides a Format: (width, height,
# pixel_format) or (width, height, pixel_format, fps).
FormatRequest = tuple[int, int, str] | tuple[int, int, str, float]

# The open cameras, for a fork()ed child to tell them they are not its own.
_open_cameras: weakref.WeakSet[Camera] = weakref.WeakSet()


class Camera:
    """One camera, opened on `with` (or `open()`) and closed at the end:

        with Camera(0) as cam:                    # or "/dev/video0", serial="...", port="1-2", a name
            cam.set_format(1920, 1080, "MJPG", fps=30)
            frame = cam.read()                    # Frame: .image is a numpy array
            rgb = frame.to_rgb()
            cam.controls["brightness"] = 140

    `format` opens the camera in a given mode: a `Format` (as `formats`
    lists them) or a tuple (width, height, pixel_format[, fps]), applied as
    `set_format` does. Any number of cameras may be open at once, each
    streaming from whatever threads read it (every `Camera` is a session of
    its own, `lumora.Cam.Session`, beside the module's one camera, which it
    leaves alone). A camera writes no progress lines; `quiet` is accepted
    for programs written when it did.

    The camera is named as `find_camera` takes it: an index, a node
    ("/dev/video0"), one of udev's /dev/v4l links, "serial=..." or
    "port=...", a device path or a name; or by `serial` or `port` alone.

    With `reconnect`, a camera that is unplugged is waited for and opened
    again when it is back (the same camera, found by its serial number,
    port, by-id name or path, never by index), in the mode it was in, with
    the controls written through `controls` written again. A `read` during
    the gap waits for it within its `timeout` (without one, for as long as
    it takes) and raises CameraDisconnectedError when that passes first;
    no frame from before the gap is handed over after it. `reconnects`
    counts the reopenings.
    """

    def __init__(
        self,
        camera: CameraSpec | None = None,
        *,
        serial: str | None = None,
        port: str | None = None,
        format: Format | FormatRequest | None = None,
        quiet: bool = True,
        reconnect: bool = False,
    ) -> None:
        if camera is not None and (serial is not None or port is not None):
            raise TypeError("name a camera either by `camera` or by serial=/port=, not both")
        self._which: CameraSpec = 0 if camera is None and serial is None and port is None else camera  # type: ignore[assignment]
        self._serial = serial
        self._port = port
        self._reconnect = reconnect
        # Once open: the camera as first found (what a reconnect looks for),
        # the mode to come back in, and the control writes to put back.
        self._identity: CameraInfo | None = None
        self._mode: Format | None = None
        self._written: dict[int, list[dict[str, Any]]] = {}
        self._gone = False
        self.reconnects = 0
        self._quiet = quiet
        self._requested = format
        self._cam = lumora.Cam.Session()
        self._info: CameraInfo | None = None
        self._open = False
        # Closes the camera when this object is lost unclosed (a notebook
        # cell run again, `del cam`); close() runs it.
        self._closer: weakref.finalize[[], Camera] | None = None
        # Set in a fork()ed child for a camera its parent had open.
        self._inherited = False
        self._first_read_of_run = True
        self._frame_interval = _UNKNOWN_INTERVAL_S
        # The current mode's size, for the memory a converted frame lands in.
        self._size: tuple[int, int] | None = None
        self.controls = Controls(self)

    # -- opening and closing -------------------------------------------------

    def open(self) -> Camera:
        """Opens the camera (and applies `format`); returns this object.
        Raises CameraOpenError when the camera does not open. A `Camera`
        lost unclosed (its last name rebound or deleted) closes its camera
        when it is collected."""
        if self._open:
            return self
        self._inherited = False
        info = self._find()
        try:
            # By path: an index may name another camera once one is unplugged.
            self._cam.open(info.path)
        except (LookupError, RuntimeError) as error:
            raise CameraOpenError(f"camera {info.index} ({info.name}) did not open: {_open_failure(error)}") from error
        _open_cameras.add(self)
        # Holds the session, not this object, so that a lost Camera is collected.
        self._closer = weakref.finalize(self, self._cam.close)
        # At exit the module's own teardown ends the camera, after every thread.
        self._closer.atexit = False
        self._info = info
        self._open = True
        try:
            self._run_started()
            if self._requested is not None:
                self.set_format(*_request_of(self._requested))
            else:
                self._mode = self._current_mode()
        except BaseException:
            self.close()
            raise
        if self._identity is None:
            self._identity = info
        return self

    def _find(self) -> CameraInfo:
        """The camera to open: found again by identity once it was opened."""
        if self._identity is not None:
            return find_camera(self._identity)
        if self._serial is not None or self._port is not None:
            return find_camera(serial=self._serial, port=self._port)
        return find_camera(self._which)

    def close(self) -> None:
        """Closes the camera; closing a closed camera does nothing."""
        if not self._open:
            return
        self._open = False
        _open_cameras.discard(self)
        closer, self._closer = self._closer, None
        if closer is not None:
            closer()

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
    def reconnect(self) -> bool:
        """Whether an unplugged camera is waited for (see the class); may be
        switched on and off while the camera is open (the pump does, for a
        command's run)."""
        return self._reconnect

    @reconnect.setter
    def reconnect(self, value: bool) -> None:
        if not isinstance(value, bool):
            raise ValueError(f"reconnect is True or False, not {value!r}")
        self._reconnect = value

    @property
    def info(self) -> CameraInfo:
        """The camera this object opened (or will open)."""
        if self._info is None:
            self._info = self._find()
        return self._info

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<Camera {self._which!r} {state}>"

    # -- formats -------------------------------------------------------------

    @property
    def formats(self) -> list[Format]:
        """Every native mode of the camera, in the camera's order, with its
        exact rate."""
        self._require_open()
        return [Format.from_native(native) for native in self._call(self._cam.nativeFormats)]

    @property
    def format(self) -> Format:
        """The mode the camera delivers now: pixel format, size and rate."""
        self._require_open()
        return Format.from_native(self._call(self._cam.currentFormat))

    def set_format(
        self, width: int, height: int, pixel_format: str | None = None, fps: float | None = None
    ) -> Format:
        """Switches to a native mode and restarts the stream; returns the
        mode the camera applied. `pixel_format` is case-insensitive and may
        be V4L2's name (YUYV, GREY) or MJPEG; None takes the best mode the
        camera offers at that size: the highest rate (or the rate asked
        for), the first such in the camera's order. `fps=None` takes the
        highest rate the camera offers for that size and format, `fps=0` a
        mode whose rate the camera does not give. Raises FormatError, saying
        what the camera offers, when it offers no such mode or refuses it
        (the camera then goes on in its previous mode), and ValueError for a
        negative or endless rate."""
        self._require_open()
        if fps is not None and not (math.isfinite(fps) and fps >= 0):
            raise ValueError(f"fps is a number of frames a second (0 for a mode of unknown rate) or None, not {fps!r}")
        offered = self.formats
        code = None if pixel_format is None else canonical_pixel_format(pixel_format)
        wanted = f"{width}x{height}" if code is None else f"{code} {width}x{height}"
        at_size = [
            (index, f)
            for index, f in enumerate(offered)
            if (f.width, f.height) == (width, height) and code in (None, f.pixel_format)
        ]
        if not at_size:
            raise FormatError(f"the camera does not offer {wanted}; it offers {describe_offered(offered)}")
        if fps is None:
            # max() keeps the first of equals: the camera's own order breaks ties.
            index, chosen = max(at_size, key=lambda pair: pair[1].fps)
        else:
            matching = [(i, f) for i, f in at_size if math.isclose(f.fps, fps, rel_tol=_SAME_RATE)]
            if not matching:
                rates = "/".join(dict.fromkeys(f.fps_text for _, f in at_size))
                asked = f"at {rate_text(fps)} fps" if fps else "at an unknown rate"
                raise FormatError(f"the camera offers {wanted} at {rates} fps, not {asked}")
            index, chosen = matching[0]
        try:
            self._cam.selectFormat(index)
        except lumora.Cam.UnpluggedError as error:
            raise CameraDisconnectedError(f"camera {self.info.index} ({self.info.name}) is gone: {error}") from error
        except (RuntimeError, IndexError) as error:
            if isinstance(error, RuntimeError) and self._closed_under(error):
                raise self._closed_error() from error
            raise FormatError(f"the camera refused {chosen}: {error}") from error
        self._run_started()
        self._mode = self.format
        return self._mode

    def _call(self, method: Callable[[], _T]) -> _T:
        """A module call that raises: its failures as the kit's errors."""
        try:
            return method()
        except lumora.Cam.UnpluggedError as error:
            raise CameraDisconnectedError(f"camera {self.info.index} ({self.info.name}) is gone: {error}") from error
        except RuntimeError as error:
            if self._closed_under(error):
                raise self._closed_error() from error
            raise LumoraError(f"camera {self.info.index} ({self.info.name}): {error}") from error

    def _closed_under(self, error: RuntimeError) -> bool:
        """Whether a module call failed because the camera was closed
        between the check that it is open and the call (another thread's
        close, say)."""
        return not self._open or _NOT_OPEN in str(error)

    def _closed_error(self) -> CameraClosedError:
        return CameraClosedError(f"camera {self._which!r} was closed while in use")

    def _run_started(self) -> None:
        """A streaming run began (open, a format change): the next read may
        wait for the camera to start, and the frame interval may have changed."""
        self._first_read_of_run = True
        try:
            current = self.format
        except LumoraError:
            current = Format("", 0, 0)
        rate = current.fps
        self._size = current.size if current.width and current.height else None
        self._frame_interval = 1.0 / rate if rate > 0 else _UNKNOWN_INTERVAL_S

    def _default_timeout(self) -> float:
        timeout = max(_MIN_TIMEOUT_S, _INTERVALS_PER_READ * self._frame_interval)
        return timeout + (_START_ALLOWANCE_S if self._first_read_of_run else 0.0)

    # -- frames --------------------------------------------------------------

    def read(self, timeout: float | None = None, *, out: Any = None, convert: str | None = None) -> Frame:
        """The next frame to arrive, waiting up to `timeout` seconds. The
        default follows the frame interval: three intervals (at least 0.1
        s), and 2 s more for the first frame after opening or a format
        change, so a healthy camera at any rate never times out. Raises
        FrameTimeoutError when none came, CameraDisconnectedError when the
        camera is gone, CameraClosedError when another thread closes it.
        Other Python threads run while it waits, and Ctrl-C stops the wait.

        A frame as it came (no `out`, no `convert`) lends the module's memory:
        its `image` is read-only; `frame.copy()` gives one to change.

        With `out` (a writable buffer, where the module reads into one) the
        frame's copy lands there and `image` is that memory, writable; a
        frame that does not fit raises ValueError and stays for the next read.

        With `convert` ("RGB", "BGR" or "GREY", any case) the frame arrives
        converted, in one pass from the camera's buffer instead of a copy:
        `image` is (height, width, 3) uint8, or (height, width) for grey
        (`pixel_format` "RGB", "BGR" or "Y8"), and writable (OpenCV can draw
        on it). A frame that cannot be converted raises ConversionError and
        is dropped; the next read takes the next frame. Any other `convert`
        is a ValueError before waiting.

        With `reconnect`, an unplug is not raised: see the class."""
        if not self._reconnect:
            if self._gone:  # reconnect was switched off during a gap
                raise CameraDisconnectedError(f"camera {self.info.index} ({self.info.name}) is gone")
            return self._read(timeout, out, convert)
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if self._gone and not self._come_back(deadline):
                continue
            try:
                left = None if deadline is None else max(0.0, deadline - time.monotonic())
                return self._read(left, out, convert)
            except CameraDisconnectedError:
                self._gone = True
                self._drop_device()

    def _read(self, timeout: float | None, out: Any, convert: str | None) -> Frame:
        self._require_open()
        if timeout is None:
            timeout = self._default_timeout()
        deadline = time.monotonic() + max(0.0, timeout)
        # A converted frame belongs to the caller: it lands in memory of ours
        # (writable) rather than in the module's (lent, read-only).
        target = out if out is not None or convert is None else self._converted_buffer(convert)
        while True:
            wait_ms = min(max(0, math.ceil((deadline - time.monotonic()) * 1000)), _SLICE_MS)
            try:
                native = self._read_native(wait_ms, target, convert)
            except ValueError:
                if target is out:
                    raise
                # Not the mode's size (an MJPG frame's own): it stayed; take it
                # in the module's memory and copy it.
                target = None
                native = self._read_native(wait_ms, None, convert)
            if native is not None:
                break
            if not self._open:  # closed by another thread while this one waited
                raise self._closed_error()
            if time.monotonic() >= deadline:
                raise FrameTimeoutError(f"no frame from camera {self.info.index} within {timeout:g} s")
        self._first_read_of_run = False
        if target is not None:
            image = _shown_in(target, native)
        elif convert is not None:
            image = np.array(native)
        else:
            image = np.asarray(native)
        return _frame_from_native(native, image)

    def _read_native(self, wait_ms: int, out: Any, convert: str | None) -> lumora.Cam.Frame | None:
        """One wait of the module's readFrame, its failures as the kit's errors."""
        into: dict[str, Any] = {} if out is None else {"out": out}
        if convert is not None:
            into["convert"] = convert
        try:
            return self._cam.readFrame(wait_ms, **into)
        except lumora.Cam.UnpluggedError as error:
            raise CameraDisconnectedError(f"camera {self.info.index} ({self.info.name}) is gone: {error}") from error
        except lumora.Cam.ConversionError as error:
            raise ConversionError(str(error)) from error
        except lumora.Cam.BandwidthError as error:
            raise UsbBandwidthError(self._bandwidth_message()) from error
        except RuntimeError as error:
            if self._closed_under(error):
                raise self._closed_error() from error
            raise LumoraError(f"camera {self.info.index} ({self.info.name}): {error}") from error

    def _converted_buffer(self, convert: str) -> npt.NDArray[np.uint8] | None:
        """Memory for a frame of the current mode converted to `convert`;
        None for a `convert` the module refuses (it says why)."""
        channels = _CONVERTED_CHANNELS.get(convert.upper()) if isinstance(convert, str) else None
        if channels is None or self._size is None:
            return None
        width, height = self._size
        return np.empty(width * height * channels, np.uint8)

    def frames(
        self, count: int | None = None, *, timeout: float | None = 2.0, convert: str | None = None
    ) -> Iterator[Frame]:
        """Yields frames as they arrive: `count` of them, or until the loop
        stops, converted as `read(convert=...)` does when `convert` is given.
        Raises FrameTimeoutError when no frame came for `timeout` seconds
        (None: `read`'s own default, which with `reconnect` waits through an
        unplug)."""
        taken = 0
        while count is None or taken < count:
            yield self.read(timeout, convert=convert)
            taken += 1

    def _bandwidth_message(self) -> str:
        try:
            mode = f" in {self.format}"
        except LumoraError:
            mode = ""
        return (
            f"camera {self.info.index} ({self.info.name}) could not start streaming{mode}: its USB controller "
            "has no bandwidth left for it (ENOSPC; often two uncompressed cameras on one controller); "
            "a compressed mode such as MJPG, a lower frame rate or size, or another USB port or controller helps"
        )

    # -- reconnecting --------------------------------------------------------

    def _drop_device(self) -> None:
        """The camera left: its session lets go of it, the Camera stays open
        until it is back."""
        self._cam.close()

    def _current_mode(self) -> Format | None:
        """The mode to come back in; None when the camera does not say."""
        try:
            return self.format
        except LumoraError:
            return None

    def _come_back(self, deadline: float | None) -> bool:
        """Waits for the same camera until `deadline` and opens it again in
        its mode, with its controls; False when it is not back yet (it did
        not open, or left again meanwhile). Raises CameraDisconnectedError
        when the deadline passes first."""
        assert self._identity is not None
        left = None if deadline is None else max(0.0, deadline - time.monotonic())
        found = wait_for_camera(self._identity, left, still_wanted=lambda: self._open)
        if not self._open:  # closed by another thread while this one waited
            raise self._closed_error()
        still_gone = CameraDisconnectedError(
            f"camera {self._identity.name!r} ({self._identity.node or self._identity.path}) is gone; "
            "still waiting for it to come back"
        )
        still_gone.reconnecting = True
        if found is None:
            raise still_gone
        try:
            self._cam.open(found.path)
        except (LookupError, RuntimeError):
            # Listed but not ready (udev still at work), or gone again.
            if deadline is not None and time.monotonic() >= deadline:
                raise still_gone
            time.sleep(_REOPEN_PAUSE_S)
            return False
        self._info = found
        self._gone = False
        self.reconnects += 1
        try:
            self._run_started()
            if self._mode is not None:
                self.set_format(*_request_of(self._mode))
        except CameraDisconnectedError:
            self._gone = True
            self._drop_device()
            return False
        except FormatError as error:  # it came back without its mode (another firmware, say)
            warnings.warn(f"camera {found.name!r} came back, but not in {self._mode}: {error}; it goes on in "
                          f"{self._current_mode()}", RuntimeWarning, stacklevel=3)  # fmt: skip
        for control_id, changes in self._written.items():
            for change in changes:
                try:
                    self._cam.setControl(control_id, **change)
                except (ValueError, RuntimeError) as error:
                    warnings.warn(f"camera {found.name!r} came back, but a control was not put back: {error}",
                                  RuntimeWarning, stacklevel=3)  # fmt: skip
        return True

    def _control_written(self, control_id: int, change: dict[str, Any]) -> None:
        """For a reconnect: each control's last value write and last mode
        switch, in the order they were made, to be made again in that order."""
        kept = self._written.get(control_id)
        if kept is None:
            self._written[control_id] = [change]
        elif kept[-1].keys() == change.keys():
            kept[-1] = change  # the same kind again: at most one of each is kept
        else:
            self._written[control_id] = [c for c in kept if c.keys() != change.keys()] + [change]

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
    def _native(self) -> lumora.Cam.Session:
        """For the controls mapping: the camera's session, once open."""
        self._require_open()
        return self._cam


def _forget_cameras_in_child() -> None:
    """In a fork()ed child: the module has forgotten the parent's sessions,
    and so does the kit, so that the child can open cameras of its own (which
    an inherited Camera, once lost, must not close)."""
    for inherited in list(_open_cameras):
        inherited._open = False
        inherited._inherited = True
        if inherited._closer is not None:
            inherited._closer.detach()
            inherited._closer = None
    _open_cameras.clear()


# Windows has no fork(): a child process starts afresh there.
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_cameras_in_child)


def _shown_in(memory: Any, native: lumora.Cam.Frame) -> npt.NDArray[Any]:
    """The frame read into `memory` (a writable buffer), as an array of the
    frame's shape on that memory: writable, where the frame's own export is not."""
    shown = np.asarray(native)
    flat = np.frombuffer(memory, dtype=np.uint8)
    return flat[: shown.nbytes].view(shown.dtype).reshape(shown.shape)


def _frame_from_native(native: lumora.Cam.Frame, image: npt.NDArray[Any]) -> Frame:
    return Frame(
        image=image,
        width=native.width,
        height=native.height,
        pixel_format=native.pixelFormat,
        size=native.size,
        sequence=native.sequence,
        timestamp=native.captureTime,
        arrival=native.timestamp,
        time_source=native.captureTimeSource,
    )


def _request_of(requested: Format | FormatRequest) -> tuple[int, int, str, float | None]:
    if isinstance(requested, Format):
        return requested.width, requested.height, requested.pixel_format, requested.fps or None
    if len(requested) == 3:
        width, height, pixel_format = requested
        return width, height, pixel_format, None
    if len(requested) == 4:
        return requested
    raise ValueError(f"format {requested!r} is not a Format nor (width, height, pixel_format[, fps])")


def _open_failure(error: BaseException) -> str:
    """Why a session did not open, in a user's words."""
    if isinstance(error, LookupError):
        return "it could not be activated, or it is no longer listed under its path"
    if "did not start" in str(error):
        return "its stream did not start (is another program using it?)"
    return str(error).removeprefix("Session.open: ")
