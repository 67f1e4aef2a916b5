"""What every camera of a `CameraGroup` shares, whether a thread of this
process or a worker process serves it: the frames waiting to be read (under
the group's `_changed`), reading them as `Camera.read` does, and why the
camera stopped."""

from __future__ import annotations

import time
from collections import deque
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any

from . import frame_delivery
from .devices import CameraInfo, CameraSpec
from .errors import CameraClosedError, CameraDisconnectedError, FrameTimeoutError, LumoraError
from .formats import Format
from .frame import Frame

if TYPE_CHECKING:
    from .group import CameraGroup

# Frame times kept per camera to learn its frame interval.
STAMPS_KEPT = 17


class GroupMember:
    """One camera of a group: its pending frames, oldest first, and its state."""

    def __init__(self, group: CameraGroup, position: int, which: CameraSpec, info: CameraInfo) -> None:
        self._group = group
        self.position = position
        self._which = which
        self._info = info
        # Guarded by the group's _changed:
        self._opened = False
        self._run = 0
        self._pending: deque[tuple[int, Frame]] = deque()
        self._stamps: deque[float] = deque(maxlen=STAMPS_KEPT)
        self._error: LumoraError | None = None
        self._open_error: BaseException | None = None
        self._dropped = 0
        self._removed = False
        # When a frame last came (monotonic), or None before the first.
        self._last_frame: float | None = None
        # Why the camera is away while it is waited for (reconnect), or empty.
        self._away = ""
        self._reconnects = 0

    # -- what it is ----------------------------------------------------------

    @property
    def info(self) -> CameraInfo:
        return self._info

    @property
    def dropped(self) -> int:
        """Frames that reached the group but not the user: no room for them
        (the program held them all) or pushed out of the pending window
        before anyone read them."""
        with self._group._changed:
            return self._dropped

    @property
    def error(self) -> LumoraError | None:
        """Why the camera stopped (unplugged, its worker ended), or None."""
        with self._group._changed:
            return self._error

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self._info.index} ({self._info.name})>"

    @property
    def reconnect(self) -> bool:
        """Whether an unplugged camera is waited for and comes back (see
        `CameraGroup`)."""
        raise NotImplementedError

    @property
    def reconnects(self) -> int:
        """How many times the camera came back after an unplug."""
        with self._group._changed:
            return self._reconnects

    # -- formats (each kind of member answers them its own way) -----------------

    @property
    def formats(self) -> list[Format]:
        raise NotImplementedError

    @property
    def format(self) -> Format:
        raise NotImplementedError

    def set_format(self, width: int, height: int, pixel_format: str, fps: float | None = None) -> Format:
        raise NotImplementedError

    # -- frames ----------------------------------------------------------------

    def read(self, timeout: float = 2.0, *, out: Any = None, convert: str | None = None) -> Frame:
        """This camera's next frame, oldest first, waiting up to `timeout`
        seconds. Raises FrameTimeoutError, or CameraDisconnectedError once
        the frames that came before the camera went are read (with
        `reconnect`, while it is waited for: `reconnecting` is then True,
        and a later read gets its frames once it is back). `out` and
        `convert` work as with `Camera.read`: the frame copied into `out`
        (one that does not fit raises ValueError and stays for the next
        read), or converted to "RGB", "BGR" or "GREY" (into `out` when
        given; a frame that cannot be converted raises ConversionError and
        is dropped)."""
        convert = frame_delivery.check_convert(convert)
        group = self._group
        deadline = time.monotonic() + timeout
        with group._changed:
            while not self._pending:
                self._raise_if_unusable()
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    self._raise_if_away()
                    raise FrameTimeoutError(f"no frame from {self._label()} within {timeout:g} s")
                group._changed.wait(remaining)
            frame = self._pending[0][1]
            if out is not None and convert is None and not frame_delivery.fits(frame, out):
                raise ValueError(
                    f"out is {_described(out)}, the frame {frame.image.shape} {frame.image.dtype}: out must have "
                    "the frame's shape, or be a flat uint8 buffer of at least its bytes"
                )
            self._pending.popleft()
        return frame_delivery.deliver(frame, out, convert)

    def frames(
        self, count: int | None = None, *, timeout: float = 2.0, out: Any = None, convert: str | None = None
    ) -> Iterator[Frame]:
        """Yields frames as `read` gives them: `count` of them, or until the
        loop stops."""
        taken = 0
        while count is None or taken < count:
            yield self.read(timeout, out=out, convert=convert)
            taken += 1

    # -- helpers (under the group's _changed) -----------------------------------

    def _label(self) -> str:
        return f"camera {self._info.index} ({self._info.name})"

    def _raise_if_unusable(self) -> None:
        if self._error is not None:
            # A fresh exception each time: raising one object again and again
            # would grow its traceback.
            error = CameraDisconnectedError(str(self._error))
            error.camera = self  # type: ignore[attr-defined]
            raise error from self._error.__cause__
        if not self._group._open or self._group._closing or self._removed:
            raise CameraClosedError(f"{self._label()} is not open; its group is closed or it was removed")

    def _raise_if_away(self) -> None:
        if self._away:
            error = CameraDisconnectedError(self._away)
            error.reconnecting = True
            error.camera = self  # type: ignore[attr-defined]
            raise error

    def _back(self, reconnects: int, run: int | None = None) -> None:
        """The camera came back: frames from before the gap are of no use
        now (a new run begins: `run`, or the next one)."""
        self._reconnects = reconnects
        self._away = ""
        self._run = self._run + 1 if run is None else max(run, self._run)
        self._dropped += len(self._pending)
        self._pending.clear()
        self._stamps.clear()

    def _fail(self, error: BaseException) -> None:
        if self._error is not None:
            return
        if isinstance(error, CameraDisconnectedError):
            failure = error
        else:
            failure = CameraDisconnectedError(f"{self._label()} failed: {error}")
        failure.camera = self  # type: ignore[attr-defined]
        self._error = failure

    def _keep(self, run: int, frame: Frame) -> None:
        """A frame of run `run` arrived: it waits to be read, within the
        group's window."""
        self._pending.append((run, frame))
        self._stamps.append(frame.timestamp)
        self._last_frame = time.monotonic()
        while len(self._pending) > self._group._window:
            self._pending.popleft()
            self._dropped += 1


def _described(out: Any) -> str:
    try:
        array = memoryview(out)
    except TypeError:
        return type(out).__name__
    return f"{tuple(array.shape or ())} {array.format}"
