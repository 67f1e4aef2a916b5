"""`CameraGroup`: several cameras in one program, read together and matched
by capture time.

By default every camera is a `Camera` of this process with a reader thread
of its own (group_threads.py). With `processes=True` each runs in a worker
process instead, started as `python -m lumora_kit.camera_worker` (never the
program's main module) and handed the camera over its request pipe. A
worker copies each frame once into a ring of slots in shared memory; the
parent hands out read-only views of those slots, and a slot is reused only
after the last view of it is gone.

Threads: `_changed` (a Condition) guards what the cameras' readers fill in:
each camera's pending frames, answers, error and ring. With processes,
`open()` starts one receiver thread per group, which also starts the
workers (on Linux a worker dies with the thread that started it, so that
thread lives as long as the group) and takes every message from them. The
user's threads read frames and send requests; a camera's `_request_lock`
keeps one request on its pipe at a time.
"""

from __future__ import annotations

import contextlib
import itertools
import os
import pickle
import struct
import threading
import time
from collections import deque
from collections.abc import Iterator, Mapping, Sequence
from multiprocessing.connection import Connection, wait
from types import TracebackType
from typing import Any

from . import group_worker
from .controls import Control, ControlSurvey, ReadOnceViews
from .devices import CameraInfo, CameraSpec, find_camera, list_cameras
from .errors import (
    CameraClosedError,
    CameraDisconnectedError,
    FrameTimeoutError,
    LumoraError,
)
from .formats import Format
from .frame import Frame
from .frame_ring import RingReader
from .group_member import GroupMember
from .group_threads import ThreadCamera
from .matching import frame_interval, match_newest
from .worker_process import start_worker

# Spawning a worker imports numpy and the module afresh, then opens the camera.
_OPEN_TIMEOUT_S = 60.0
# close() ends every worker within a second: asked first, then killed.
_STOP_GRACE_S = 0.7
_KILL_WAIT_S = 0.25
_REQUEST_TIMEOUT_S = 20.0
# A worker that has sent nothing (no frame, no answer) for this long is taken
# for hung: a request to it fails once it has had a second to answer.
_SILENT_S = 5.0
_ANSWER_GRACE_S = 1.0
# Slots per ring: at least enough to match frames, and a slot number fits the frame message.
_BUFFERS_RANGE = (3, 1024)
_WINDOW_RANGE = (2, 1024)
_RECEIVE_POLL_S = 0.1

# Whether a worker asks Linux to kill it when the parent dies; the request
# pipe tells it too, which is the route on other systems.
_PARENT_DEATH_SIGNAL = True


class GroupCamera(GroupMember):
    """One camera of a `CameraGroup` with `processes=True`, served by its
    worker process. Its formats and controls are the camera's, as with
    `Camera`; `read()` gives this camera's frames in the order they came."""

    def __init__(self, group: CameraGroup, position: int, which: CameraSpec, info: CameraInfo) -> None:
        super().__init__(group, position, which, info)
        self.controls = GroupControls(self)
        self._process: Any = None
        self._pid: int | None = None
        self._requests: Connection | None = None
        self._events: Connection | None = None
        self._request_lock = threading.Lock()
        self._numbers = itertools.count(1)
        # Guarded by the group's _changed:
        self._rings: dict[int, RingReader] = {}
        self._answers: dict[int, tuple[bool, Any]] = {}
        # When anything last came from the worker (monotonic).
        self._heard = time.monotonic()

    # -- what it is ----------------------------------------------------------

    @property
    def pid(self) -> int | None:
        """The worker process's id, once started."""
        return self._pid

    @property
    def reconnect(self) -> bool:
        """Whether the worker follows its camera through an unplug: as the
        group was made (`CameraGroup(..., reconnect=True)`)."""
        return self._group._reconnect

    @reconnect.setter
    def reconnect(self, value: bool) -> None:
        if value != self._group._reconnect:
            raise ValueError("a worker process's camera reconnects as its group was made "
                             "(CameraGroup(..., processes=True, reconnect=True))")  # fmt: skip

    # -- formats ---------------------------------------------------------------

    @property
    def formats(self) -> list[Format]:
        result: list[Format] = self._request("camera", "formats")
        return result

    @property
    def format(self) -> Format:
        result: Format = self._request("camera", "format")
        return result

    def set_format(self, width: int, height: int, pixel_format: str, fps: float | None = None) -> Format:
        """As `Camera.set_format`; frames read after it returns are of the
        new format."""
        result: Format = self._request("camera", "set_format", width, height, pixel_format, fps)
        return result

    # -- helpers -----------------------------------------------------------------

    def _request(self, target: str, name: str, *args: Any) -> Any:
        group = self._group
        with self._request_lock:
            with group._changed:
                self._raise_if_unusable()
            number = next(self._numbers)
            try:
                assert self._requests is not None
                self._requests.send((group_worker.CALL, number, target, name, args))
            except OSError:
                pass  # the receiver learns that the worker is gone
        sent = time.monotonic()
        deadline = sent + _REQUEST_TIMEOUT_S
        with group._changed:
            while number not in self._answers:
                self._raise_if_unusable()
                now = time.monotonic()
                silence = now - self._heard
                if silence >= _SILENT_S and now - sent >= _ANSWER_GRACE_S:
                    raise LumoraError(f"{self._label()} did not answer: it has sent nothing for {silence:.1f} s")
                remaining = deadline - now
                if remaining <= 0:
                    raise LumoraError(f"{self._label()} did not answer within {_REQUEST_TIMEOUT_S:g} s")
                group._changed.wait(min(remaining, _RECEIVE_POLL_S * 5))
            ok, value = self._answers.pop(number)
        if not ok:
            raise value
        return value

    # -- the receiver thread's side (under the group's _changed) -------------

    def _receive(self, message: bytes) -> None:
        self._heard = time.monotonic()
        kind, body = message[:1], message[1:]
        if kind == group_worker.FRAME:
            self._receive_frame(body)
        elif kind == group_worker.SKIPPED:
            self._dropped += 1
        elif kind == group_worker.RING:
            ring_id, name, slots, slot_size = pickle.loads(body)
            self._rings[ring_id] = RingReader(name, slots, slot_size)
        elif kind == group_worker.RETIRED:
            self._rings.pop(struct.unpack("<I", body)[0], None)
        elif kind == group_worker.ANSWER:
            number, ok, value, run = pickle.loads(body)
            if run > self._run:
                self._run = run
                # Frames of the format before are of no use to anyone now.
                self._pending = deque(p for p in self._pending if p[0] >= run)
                self._stamps.clear()
            self._answers[number] = (ok, value)
        elif kind == group_worker.AWAY:
            self._away = pickle.loads(body)
        elif kind == group_worker.BACK:
            self._info, reconnects, run = pickle.loads(body)
            self._back(reconnects, run)
        elif kind == group_worker.OPENED:
            self._info = pickle.loads(body)
            self._opened = True
        elif kind == group_worker.FAILED:
            error = pickle.loads(body)
            if not self._opened:
                self._open_error = error
            else:
                self._fail(error)

    def _receive_frame(self, body: bytes) -> None:
        (run, ring_id, slot, sequence, timestamp, arrival, from_device, size, width, height, pixel_format, ndim,
         *rest) = group_worker.FRAME_BODY.unpack(body)  # fmt: skip
        dims, typestr = rest[:3], rest[3]
        image = self._rings[ring_id].view(slot, tuple(dims[:ndim]), typestr.rstrip(b"\0").decode())
        if run < self._run:
            return  # dropping the view frees the slot
        frame = Frame(
            image=image, width=width, height=height, pixel_format=pixel_format.rstrip(b"\0").decode(),
            size=size, sequence=sequence, timestamp=timestamp, arrival=arrival,
            time_source="device" if from_device else "arrival",
        )  # fmt: skip
        self._keep(run, frame)

    def _ended(self) -> None:
        """The worker's pipe closed: it ended, by request or not."""
        if self._group._closing or self._removed or self._error is not None:
            return
        code = self._process.exitcode if self._process is not None else None
        ending = f"exit code {code}" if code is not None else "no exit code yet"
        error = CameraDisconnectedError(f"{self._label()} is gone: its worker process ended ({ending})")
        if not self._opened:
            self._open_error = self._open_error or error
        else:
            self._fail(error)


class GroupControls(ReadOnceViews, Mapping[str, Control]):
    """A group camera's controls, as `Camera.controls`; each call is
    answered by the camera's worker."""

    def __init__(self, camera: GroupCamera) -> None:
        self._camera = camera

    def __getitem__(self, name: str) -> Control:
        result: Control = self._camera._request("controls", "get", name)
        return result

    def __contains__(self, name: object) -> bool:
        return bool(self._camera._request("controls", "contains", name))

    def __iter__(self) -> Iterator[str]:
        names: list[str] = self._camera._request("controls", "names")
        return iter(names)

    def __len__(self) -> int:
        return len(self._camera._request("controls", "names"))

    def __setitem__(self, name: str, value: int) -> None:
        self.set(name, value)

    def all(self) -> list[Control]:
        result: list[Control] = self._camera._request("controls", "all")
        return result

    def survey(self) -> ControlSurvey:
        result: ControlSurvey = self._camera._request("controls", "survey")
        return result

    def set(self, name: str, value: int) -> Control:
        result: Control = self._camera._request("controls", "set", name, value)
        return result

    def set_auto(self, name: str, automatic: bool = True) -> Control:
        result: Control = self._camera._request("controls", "set_auto", name, automatic)
        return result


class CameraGroup:
    """Several cameras at once, read together:

        with CameraGroup([0, 1]) as group:
            group[0].set_format(1280, 720, "UYVY")
            left, right = group.read()        # matched by capture time
            group[1].controls["gain"] = 32

    `read()` returns one frame per camera, the newest set whose capture
    times lie within half a frame interval of each other. Each camera is a
    `Camera` of this process, read by a thread of its own; its frames are
    the module's, without a copy, and a program that holds more than
    `buffers` minus a few of one camera's frames makes it skip frames it has
    no room for. `window` is how many of each camera's newest frames are
    kept for matching (by default `buffers // 2`, at least 2).

    With `processes=True` each camera runs in a worker process of its own
    instead (isolation: a camera that crashes its driver takes its worker
    down, not the program), and frames are read-only views of shared memory.
    The workers are started as `python -m lumora_kit.camera_worker`, so they
    never run the program's main module: a script needs no
    `if __name__ == "__main__":` guard, and a program read from standard
    input or run in a notebook works alike.

    With `reconnect=True` each camera (in its worker, with processes) follows its camera
    through an unplug as `Camera(..., reconnect=True)` does: it is waited
    for (the same camera by serial number, port, by-id name or path, never
    by index), opened again in its mode with the controls written through
    its `controls`, and its frames come again. Meanwhile a read that would
    wait past its `timeout` raises CameraDisconnectedError with
    `reconnecting` True (its `camera` says which) instead of
    FrameTimeoutError; no frame from before the gap is handed out after it.
    `group[i].reconnects` counts the camera's returns.
    """

    def __init__(
        self,
        cameras: Sequence[CameraSpec],
        *,
        processes: bool = False,
        quiet: bool = True,
        buffers: int = 8,
        window: int | None = None,
        reconnect: bool = False,
    ) -> None:
        if isinstance(cameras, (str, int)):
            raise TypeError("CameraGroup takes a list of cameras, for example CameraGroup([0, 1])")
        if not cameras:
            raise ValueError("a camera group needs at least one camera")
        low, high = _BUFFERS_RANGE
        if isinstance(buffers, bool) or not isinstance(buffers, int) or not low <= buffers <= high:
            raise ValueError(f"buffers is the number of frame slots per camera, a whole number from {low} to {high}, "
                             f"not {buffers!r}")  # fmt: skip
        if not isinstance(quiet, bool):
            raise ValueError(f"quiet is True or False, not {quiet!r}")
        low, high = _WINDOW_RANGE
        if window is not None and (isinstance(window, bool) or not isinstance(window, int) or not low <= window <= high):
            raise ValueError(f"window is the number of frames per camera kept for matching, a whole number from {low} "
                             f"to {high}, not {window!r}")  # fmt: skip
        self._which = list(cameras)
        self._processes = processes
        self._reconnect = reconnect
        self._quiet = quiet
        self._buffers = buffers
        # Frames kept per camera for matching; by default half the slots, the
        # rest being for the program to hold.
        self._window = max(2, buffers // 2) if window is None else window
        self._members: list[Any] = []
        self._changed = threading.Condition()
        self._open = False
        self._closing = False
        self._receiver: threading.Thread | None = None
        # One close at a time: a second waits for the first, then finds the group closed.
        self._close_lock = threading.Lock()
        self._started = threading.Event()
        self._start_error: BaseException | None = None

    # -- opening and closing -------------------------------------------------

    def open(self) -> CameraGroup:
        if self._open:
            return self
        infos = [find_camera(which) for which in self._which]
        seen: dict[int, CameraSpec] = {}
        for which, info in zip(self._which, infos):
            if info.index in seen:
                raise LumoraError(f"camera {info.index} ({info.name}) is named twice: {seen[info.index]!r} and {which!r}")
            seen[info.index] = which
        paths = [c.path for c in list_cameras()]
        targets = [info.path if paths.count(info.path) == 1 else info.index for info in infos]
        self._closing = False
        if not self._processes:
            self._members = [
                ThreadCamera(self, n, which, info, target, self._reconnect)
                for n, (which, info, target) in enumerate(zip(self._which, infos, targets))
            ]
            self._open = True
            try:
                for member in self._members:
                    member.start()
            except BaseException:
                self.close()
                raise
            return self
        self._members = [GroupCamera(self, n, which, info) for n, (which, info) in enumerate(zip(self._which, infos))]
        self._started.clear()
        self._start_error = None
        self._open = True
        self._receiver = threading.Thread(target=self._receive, args=(targets,), name="lumora group receiver", daemon=True)
        self._receiver.start()
        try:
            self._started.wait()
            if self._start_error is not None:
                raise self._start_error
            self._wait_opened()
        except BaseException:
            self.close()
            raise
        return self

    def _wait_opened(self) -> None:
        deadline = time.monotonic() + _OPEN_TIMEOUT_S
        with self._changed:
            for member in self._members:
                while not member._opened:
                    if member._open_error is not None:
                        raise member._open_error
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        raise LumoraError(f"{member._label()} did not open within {_OPEN_TIMEOUT_S:g} s")
                    self._changed.wait(remaining)

    def close(self) -> None:
        """Ends every worker, within a second, and lets go of every pipe and
        process handle. Frames already read stay valid as long as they are
        referenced. Closing a closed group does nothing, from any thread."""
        with self._close_lock:
            self._close()

    def _close(self) -> None:
        if not self._open:
            return
        with self._changed:
            self._closing = True
            self._changed.notify_all()
        self._stop_workers([m for m in self._members if not m._removed])
        if self._receiver is not None:
            self._receiver.join()
        with self._changed:
            self._open = False
            for member in self._members:
                member._pending.clear()
                if isinstance(member, GroupCamera):
                    member._rings.clear()
            self._changed.notify_all()
        for member in self._members:
            if isinstance(member, GroupCamera):
                _release_process(member)

    def __enter__(self) -> CameraGroup:
        return self.open()

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_open", False):
            self.close()

    @property
    def is_open(self) -> bool:
        return self._open

    @property
    def window(self) -> int:
        """Frames kept per camera for matching (`CameraGroup(..., window=...)`)."""
        return self._window

    @contextlib.contextmanager
    def window_at_least(self, frames: int) -> Iterator[CameraGroup]:
        """For the `with` block, keeps at least `frames` frames per camera
        for matching (a recording's files may be written while frames
        wait); the group's own window is back after it."""
        low, high = _WINDOW_RANGE
        if isinstance(frames, bool) or not isinstance(frames, int) or not low <= frames <= high:
            raise ValueError(f"frames is a whole number from {low} to {high}, not {frames!r}")
        with self._changed:
            window = self._window
            self._window = max(window, frames)
        try:
            yield self
        finally:
            with self._changed:
                self._window = window

    def remove(self, camera: GroupMember) -> None:
        """Takes a camera out of the group (one that went away, say) and
        ends its worker; `read()` goes on with the others."""
        if camera not in self._members or camera._removed:
            raise LumoraError(f"{camera!r} is not in this group")
        with self._changed:
            camera._removed = True
            camera._pending.clear()
            self._changed.notify_all()
        self._stop_workers([camera])

    # -- the cameras ---------------------------------------------------------

    @property
    def cameras(self) -> list[Any]:
        """The group's cameras, in the order given (without removed ones)."""
        return [m for m in self._members if not m._removed]

    def __getitem__(self, position: int) -> Any:
        return self.cameras[position]

    def __len__(self) -> int:
        return len(self.cameras)

    def __iter__(self) -> Iterator[Any]:
        return iter(self.cameras)

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<CameraGroup {self._which!r} {state}>"

    # -- frames ----------------------------------------------------------------

    def read(self, timeout: float = 2.0) -> list[Frame]:
        """One frame per camera, in the group's order: the newest set whose
        capture times are within half a frame interval of each other (half
        the shortest camera's interval). Frames that have no partner in
        time are passed over; with no such set within `timeout` seconds it
        raises FrameTimeoutError. A camera that is gone raises its
        CameraDisconnectedError (its `camera` attribute says which) until it
        is removed from the group; one that is waited for (`reconnect`)
        raises it with `reconnecting` True when no set came in time."""
        began = time.monotonic()
        deadline = began + timeout
        with self._changed:
            while True:
                members = self.cameras
                if not members:
                    raise LumoraError("the group has no cameras left")
                for member in members:
                    member._raise_if_unusable()
                frames = self._take_matched(members)
                if frames is not None:
                    return frames
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    for member in members:
                        member._raise_if_away()
                    raise FrameTimeoutError(self._why_no_match(members, timeout, began))
                self._changed.wait(remaining)

    def frames(self, count: int | None = None, *, timeout: float = 2.0) -> Iterator[list[Frame]]:
        """Yields matched sets as `read()` gives them."""
        taken = 0
        while count is None or taken < count:
            yield self.read(timeout)
            taken += 1

    def _tolerance(self, members: Sequence[GroupMember]) -> float | None:
        intervals = [frame_interval(list(m._stamps)) for m in members]
        if any(i is None for i in intervals):
            return None
        return min(i for i in intervals if i is not None) / 2

    def _take_matched(self, members: Sequence[GroupMember]) -> list[Frame] | None:
        if len(members) == 1:
            # Alone, a camera's newest frame is the newest set.
            choice: list[int] | None = [len(members[0]._pending) - 1] if members[0]._pending else None
        else:
            tolerance = self._tolerance(members)
            if tolerance is None:
                return None
            choice = match_newest([[f.timestamp for _, f in m._pending] for m in members], tolerance)
        if choice is None:
            return None
        frames = []
        for member, index in zip(members, choice):
            for _ in range(index):
                member._pending.popleft()  # older than the set: never handed out
            frames.append(member._pending.popleft()[1])
        return frames

    def _why_no_match(self, members: Sequence[GroupMember], timeout: float, began: float) -> str:
        silent = [m._label() for m in members if m._last_frame is None or m._last_frame < began]
        if silent:
            return f"no frame from {', '.join(silent)} within {timeout:g} s"
        tolerance = self._tolerance(members)
        apart = f"{tolerance * 1000:.1f} ms" if tolerance is not None else "half a frame interval"
        return f"no frames within {timeout:g} s were captured within {apart} of each other on every camera"

    # -- workers ---------------------------------------------------------------

    def _spawn(self, targets: Sequence[str | int]) -> None:
        options = group_worker.WorkerOptions(
            quiet=self._quiet, buffers=self._buffers, parent_pid=os.getpid(), parent_death_signal=_PARENT_DEATH_SIGNAL,
            reconnect=self._reconnect,
        )
        for member, target in zip(self._members, targets):
            process, requests, events = start_worker(target, options, f"lumora camera {member._info.index}")
            member._process, member._requests, member._events = process, requests, events
            member._pid = process.pid

    def _receive(self, targets: Sequence[str | int]) -> None:
        """The receiver thread: starts the workers, then takes their messages."""
        try:
            self._spawn(targets)
        except BaseException as error:
            self._start_error = error
            self._started.set()
            return
        self._started.set()
        listening = {m._events: m for m in self._members if m._events is not None}
        while listening:
            for connection in wait(list(listening), timeout=_RECEIVE_POLL_S):
                assert isinstance(connection, Connection)
                member = listening[connection]
                try:
                    message = connection.recv_bytes()
                except (EOFError, OSError):
                    del listening[connection]
                    connection.close()
                    if member._process is not None:
                        member._process.join(_KILL_WAIT_S)
                    with self._changed:
                        member._ended()
                        self._changed.notify_all()
                    continue
                with self._changed:
                    try:
                        member._receive(message)
                    except Exception as error:  # a ring that did not map, say
                        member._fail(LumoraError(f"{member._label()}: {error}"))
                    self._changed.notify_all()

    def _stop_workers(self, members: Sequence[Any]) -> None:
        if not self._processes:
            for member in members:
                member.stop()
            return
        for member in members:
            with member._request_lock:  # one message on the pipe at a time
                if member._requests is not None:
                    try:
                        member._requests.send((group_worker.STOP,))
                    except OSError:
                        pass
        deadline = time.monotonic() + _STOP_GRACE_S
        for member in members:
            if member._process is not None:
                member._process.join(max(0.0, deadline - time.monotonic()))
        stubborn = [m._process for m in members if m._process is not None and m._process.is_alive()]
        for process in stubborn:
            process.kill()
        deadline = time.monotonic() + _KILL_WAIT_S
        for process in stubborn:
            process.join(max(0.0, deadline - time.monotonic()))
        for member in members:
            with member._request_lock:  # not while a request is being sent
                if member._requests is not None:
                    member._requests.close()
                    member._requests = None


def _release_process(member: GroupCamera) -> None:
    """Closes an ended worker's process handle (its sentinel pipe) now,
    rather than whenever the collector finds the group's cycles."""
    process = member._process
    if process is not None and process.exitcode is not None:
        process.close()
        member._process = None
