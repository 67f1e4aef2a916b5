"""The cameras of a `CameraGroup` in this process: each a `Camera` read by
a thread of its own, which keeps the frames for the group to match.

Threads: `start()` opens the camera on the caller's thread and starts the
reader thread, the only one that reads the camera; the user's threads call
its formats and controls directly (the camera's session takes them in turn).
The reader puts each frame, tagged with the run it was read in, among the
pending frames under the group's `_changed`; a format change begins a new
run, so frames read before it never reach the user."""

from __future__ import annotations

import threading
from typing import TYPE_CHECKING

from .camera import Camera
from .controls import Controls
from .devices import CameraInfo, CameraSpec
from .errors import CameraDisconnectedError, FrameTimeoutError
from .formats import Format
from .group_member import GroupMember

if TYPE_CHECKING:
    from .group import CameraGroup

# One wait of the reader for a frame: how long a stop waits for it at most.
_FRAME_WAIT_S = 0.1
# While the camera is away each wait lists the cameras: less often.
_AWAY_WAIT_S = 0.5


class ThreadCamera(GroupMember):
    """One camera of a `CameraGroup` (threads, the default): a `Camera` of
    this process. Its formats and controls are the camera's; `read()` gives
    this camera's frames in the order they came."""

    def __init__(
        self, group: CameraGroup, position: int, which: CameraSpec, info: CameraInfo, target: CameraSpec,
        reconnect: bool = False,
    ) -> None:  # fmt: skip
        super().__init__(group, position, which, info)
        self._camera = Camera(target, reconnect=reconnect)
        self._reader: threading.Thread | None = None
        # Guarded by the group's _changed:
        self._stopping = False

    @property
    def controls(self) -> Controls:
        return self._camera.controls

    @property
    def reconnect(self) -> bool:
        """Whether an unplugged camera is waited for: its `Camera`'s reconnect."""
        return self._camera.reconnect

    @reconnect.setter
    def reconnect(self, value: bool) -> None:
        self._camera.reconnect = value

    @property
    def pid(self) -> None:
        """None: the camera is served in this process."""
        return None

    # -- formats ---------------------------------------------------------------

    @property
    def formats(self) -> list[Format]:
        self._check_usable()
        return self._camera.formats

    @property
    def format(self) -> Format:
        self._check_usable()
        return self._camera.format

    def set_format(self, width: int, height: int, pixel_format: str, fps: float | None = None) -> Format:
        """As `Camera.set_format`; frames read after it returns are of the
        new format."""
        self._check_usable()
        applied = self._camera.set_format(width, height, pixel_format, fps)
        with self._group._changed:
            # Frames of the format before are of no use to anyone now.
            self._run += 1
            self._pending.clear()
            self._stamps.clear()
        return applied

    # -- the camera and its reader ------------------------------------------------

    def start(self) -> None:
        """Opens the camera (raising as `Camera.open` does) and starts its reader."""
        self._camera.open()
        with self._group._changed:
            self._info = self._camera.info
            self._opened = True
        self._reader = threading.Thread(target=self._read_frames, name=f"lumora camera {self._info.index}", daemon=True)
        self._reader.start()

    def stop(self) -> None:
        """Ends the reader, then closes the camera; frames read stay valid."""
        with self._group._changed:
            self._stopping = True
        if self._reader is not None and self._reader is not threading.current_thread():
            self._reader.join()
        self._camera.close()

    def _read_frames(self) -> None:
        """The reader thread."""
        group = self._group
        while True:
            with group._changed:
                if self._stopping:
                    return
                run = self._run
                away = bool(self._away)
            try:
                frame = self._camera.read(_AWAY_WAIT_S if away else _FRAME_WAIT_S)
            except FrameTimeoutError:
                continue
            except CameraDisconnectedError as error:
                if not error.reconnecting:
                    self._stopped_by(error)
                    return
                with group._changed:  # waited for: the gap, reported by reads
                    if not self._away:
                        self._away = str(error)
                        group._changed.notify_all()
                continue
            except Exception as error:  # the module failed
                self._stopped_by(error)
                return
            with group._changed:
                if self._camera.reconnects != self._reconnects:
                    self._back(self._camera.reconnects)
                    self._info = self._camera.info  # where it is listed now
                    run = self._run
                if run == self._run and not self._stopping:
                    self._keep(run, frame)
                    group._changed.notify_all()

    def _stopped_by(self, error: BaseException) -> None:
        """The reader ends: the camera is gone for good, or failed; every
        read raises why from now on."""
        with self._group._changed:
            if not self._stopping:
                self._fail(error)
            self._group._changed.notify_all()

    def _check_usable(self) -> None:
        with self._group._changed:
            self._raise_if_unusable()
