"""The worker process of a `CameraGroup`: one camera, opened with the kit's
`Camera`, its frames copied into a shared ring the parent reads in place.

One thread does everything, in turn: answer the parent's requests, then
wait up to a short while for a frame and publish it. The camera's calls are
made from that thread alone, so a format change and the frames around it
keep their order. The worker ends when the parent asks, when the camera
fails, or when the parent is gone (its end of the request pipe closes; on
Linux the kernel also kills the worker when the parent dies).
"""

from __future__ import annotations

import ctypes
import itertools
import os
import pickle
import signal
import struct
import sys
from dataclasses import dataclass
from multiprocessing.connection import Connection
from typing import Any

import numpy as np

import lumora

from . import stop_signals
from .camera import Camera
from .errors import CameraDisconnectedError, FrameTimeoutError, LumoraError
from .formats import is_compressed
from .frame import Frame
from .frame_ring import RingWriter, slot_size_for

# Messages to the parent: a kind byte, then its body.
OPENED, FAILED, RING, RETIRED, FRAME, ANSWER, SKIPPED = b"O", b"E", b"R", b"D", b"F", b"A", b"S"
# With reconnect: the camera is away and waited for (why), and it is back
# ((its listing, its reconnects, the run its frames are of from now on)).
AWAY, BACK = b"W", b"B"
# FRAME body: run, ring, slot, sequence, timestamp (capture time), arrival,
# whether the timestamp is the device's, size, width, height, pixel format,
# ndim, shape (up to 3), numpy type string.
FRAME_BODY = struct.Struct("<IIHQdd?III8sB3I4s")
# Requests from the parent: ("stop",) or ("call", id, target, name, args).
STOP, CALL = "stop", "call"

# How long one wait for a frame lasts: the longest a request waits.
_FRAME_WAIT_S = 0.05
# While the camera is away each wait lists the cameras: less often.
_AWAY_WAIT_S = 0.5
# How many rings of `buffers` slots a camera may have while the program
# holds frames, and the most memory they may take together (beyond the first
# ring); beyond that the camera skips frames.
_RING_GROWTH = 8
_RING_MEMORY = 512 << 20
# What the parent may ask of the camera: (target, name) -> a property (None) or a method.
_REQUESTS: dict[tuple[str, str], str | None] = {
    ("camera", "formats"): None,
    ("camera", "format"): None,
    ("camera", "set_format"): "set_format",
    ("controls", "get"): "__getitem__",
    ("controls", "contains"): "__contains__",
    ("controls", "names"): "keys",
    ("controls", "all"): "all",
    ("controls", "survey"): "survey",
    ("controls", "set"): "set",
    ("controls", "set_auto"): "set_auto",
}

_PR_SET_PDEATHSIG = 1


@dataclass(frozen=True)
class WorkerOptions:
    quiet: bool
    buffers: int
    parent_pid: int
    parent_death_signal: bool
    reconnect: bool = False


def main(arguments: list[str]) -> None:
    """`python -m lumora_kit.camera_worker REQUESTS EVENTS`: the worker of
    one camera, on the two pipe ends it inherited; the camera and the
    options come first on the request pipe."""
    # Ctrl-C at a terminal, a closed terminal's SIGHUP and systemd's SIGTERM
    # reach every process of the group: the parent decides how the workers stop.
    stop_signals.ignore()
    from .worker_process import worker_connections

    requests, events = worker_connections(arguments)
    try:
        which, options, _name = requests.recv()
    except (EOFError, OSError):
        return  # the parent went before it said which camera
    run(which, requests, events, options)


def run(which: str | int, requests: Connection, events: Connection, options: WorkerOptions) -> None:
    """The worker's work, once it has its pipes."""
    stop_signals.ignore()
    if options.parent_death_signal:
        _die_with_parent()
    if os.getppid() != options.parent_pid:
        return  # the parent died before the line above could take effect
    worker = _Worker(which, requests, events, options)
    try:
        worker.serve()
    finally:
        worker.close()


def _die_with_parent() -> None:
    """Linux: the kernel kills this process when its parent ends, even by SIGKILL."""
    if not sys.platform.startswith("linux"):
        return
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # the request pipe still tells the worker its parent is gone


class _Worker:
    def __init__(self, which: str | int, requests: Connection, events: Connection, options: WorkerOptions) -> None:
        self._which = which
        self._requests = requests
        self._events = events
        self._options = options
        self._camera = Camera(which, quiet=options.quiet, reconnect=options.reconnect)
        self._rings = _Rings(options.buffers, self._send)
        self._run = 0
        self._away = False
        self._reconnects = 0

    def serve(self) -> None:
        try:
            self._camera.open()
        except Exception as error:  # the parent raises it
            self._send(FAILED, _picklable(error))
            return
        self._send(OPENED, self._camera.info)
        while self._answer_requests():
            try:
                if not self._take_frame():
                    return
            except OSError:
                return  # the parent is gone

    def _take_frame(self) -> bool:
        """Waits for one frame and publishes it; False once the camera failed.
        A method of its own, so that no frame outlives it: a frame read into
        a slot holds an export of its ring, which must close freely later."""
        frame: Frame | None = None
        wait = _AWAY_WAIT_S if self._away else _FRAME_WAIT_S
        place = self._rings.claim()
        if place is not None:
            # The module reads the frame into the slot (readFrame's `out`):
            # its one copy lands in shared memory.
            ring_id, ring, index = place
            try:
                frame = self._camera.read(wait, out=ring.slot(index))
            except ValueError:
                ring.release(index)  # larger than the slot: read below, then copied
            except FrameTimeoutError:
                ring.release(index)
                return True
            except Exception as error:  # unplugged, or the module failed
                ring.release(index)
                return self._waited_for(error)
            else:
                self._came_back()
                self._announce(frame, ring_id, index)
                return True
        try:
            frame = self._camera.read(wait)
        except FrameTimeoutError:
            return True
        except Exception as error:
            return self._waited_for(error)
        self._came_back()
        self._publish(frame)
        return True

    def _waited_for(self, error: Exception) -> bool:
        """A read failed: True when the camera is away and waited for (the
        parent is told once per gap), False when it failed for good."""
        if isinstance(error, CameraDisconnectedError) and error.reconnecting:
            if not self._away:
                self._away = True
                self._send(AWAY, str(error))
            return True
        self._send(FAILED, _picklable(error))
        return False

    def _came_back(self) -> None:
        """A frame came: after a gap, frames from now on are of a new run."""
        if self._camera.reconnects == self._reconnects:
            return
        self._reconnects = self._camera.reconnects
        self._away = False
        self._run += 1
        self._send(BACK, (self._camera.info, self._reconnects, self._run))

    def close(self) -> None:
        try:
            self._camera.close()
        finally:
            self._rings.close()
            self._events.close()

    # -- requests --------------------------------------------------------------

    def _answer_requests(self) -> bool:
        """Answers what the parent asked; False once it asks to stop or is gone."""
        try:
            while self._requests.poll():
                request = self._requests.recv()
                if request[0] == STOP:
                    return False
                _, number, target, name, args = request
                self._send(ANSWER, self._call(number, target, name, args))
        except (EOFError, OSError):
            return False  # the parent is gone
        return True

    def _call(self, number: int, target: str, name: str, args: tuple[Any, ...]) -> tuple[Any, ...]:
        if (target, name) not in _REQUESTS:
            return (number, False, LumoraError(f"a camera group's worker does not answer {target}.{name}"), self._run)
        method = _REQUESTS[(target, name)]
        owner = self._camera if target == "camera" else self._camera.controls
        try:
            if method is None:
                value = getattr(owner, name)
            else:
                value = getattr(owner, method)(*args)
                if name == "names":
                    value = list(value)
        except Exception as error:
            return (number, False, _picklable(error), self._run)
        if name == "set_format":
            # Frames published from now on are of the new format.
            self._run += 1
        return (number, True, value, self._run)

    # -- frames ----------------------------------------------------------------

    def _publish(self, frame: Frame) -> None:
        """Copies a frame the module kept into a slot, and announces it."""
        data = frame.image.reshape(-1).view(np.uint8)
        place = self._rings.place(data.size, is_compressed(frame.pixel_format))
        if place is None:
            self._send(SKIPPED, b"")
            return
        ring_id, ring, index = place
        np.copyto(ring.slot(index)[: data.size], data)
        self._announce(frame, ring_id, index)

    def _announce(self, frame: Frame, ring_id: int, index: int) -> None:
        shape = tuple(frame.image.shape) + (0,) * (3 - frame.image.ndim)
        body = FRAME_BODY.pack(
            self._run, ring_id, index, frame.sequence, frame.timestamp, frame.arrival, frame.time_source == "device",
            frame.size, frame.width, frame.height,
            frame.pixel_format.encode(), frame.image.ndim, *shape, frame.image.dtype.str.encode(),
        )  # fmt: skip
        self._events.send_bytes(FRAME + body)

    def _send(self, kind: bytes, value: Any) -> None:
        self._events.send_bytes(kind + (value if isinstance(value, bytes) else pickle.dumps(value)))


class _Rings:
    """The worker's rings. A program that holds frames gets more rings, up
    to `_RING_GROWTH` of them or `_RING_MEMORY` bytes; larger frames (a new format) get new
    rings. A ring no longer needed is closed once the parent has let go of
    all its slots, and the parent is told so."""

    def __init__(self, buffers: int, send: Any) -> None:
        self._buffers = buffers
        self._send = send
        self._ids = itertools.count()
        self._slot_size = 0
        self._current: dict[int, RingWriter] = {}
        self._retiring: dict[int, RingWriter] = {}

    def place(self, nbytes: int, compressed: bool) -> tuple[int, RingWriter, int] | None:
        """A slot for a frame of `nbytes`: (ring id, ring, slot), or None."""
        if nbytes > self._slot_size:
            self._retiring.update(self._current)
            self._current = {}
            self._slot_size = slot_size_for(nbytes, compressed)
        return self.claim()

    def claim(self) -> tuple[int, RingWriter, int] | None:
        """A slot of the size of the frames so far, for a frame not read yet;
        None before the first frame or when no slot may be had."""
        if not self._slot_size:
            return None
        self._close_unused()
        for ring_id, ring in self._current.items():
            index = ring.claim()
            if index is not None:
                return ring_id, ring, index
        ring_bytes = self._buffers * self._slot_size
        if len(self._current) >= max(1, min(_RING_GROWTH, _RING_MEMORY // ring_bytes)):
            return None
        ring_id, ring = next(self._ids), RingWriter(self._buffers, self._slot_size)
        self._current[ring_id] = ring
        self._send(RING, (ring_id, ring.name, ring.slots, ring.slot_size))
        index = ring.claim()
        assert index is not None
        return ring_id, ring, index

    def _close_unused(self) -> None:
        spare = list(self._current.items())[1:]
        for rings, candidates in ((self._retiring, list(self._retiring.items())), (self._current, spare)):
            for ring_id, ring in candidates:
                if ring.all_free():
                    del rings[ring_id]
                    ring.close()
                    self._send(RETIRED, struct.pack("<I", ring_id))

    def close(self) -> None:
        for ring in [*self._current.values(), *self._retiring.values()]:
            ring.close()


def _picklable(error: BaseException) -> BaseException:
    try:
        pickle.loads(pickle.dumps(error))
        return error
    except Exception:
        return LumoraError(f"{type(error).__name__}: {error}")

