"""The one read loop: frames of a source handed to its outputs.

A `Pump` reads one source (sources/) and writes every frame to each of its
outputs (outputs/) until its count or time is reached, the camera sends
nothing for `timeout`, goes away, fails, every output failed, or it is
stopped. It counts the frames the camera dropped (gaps in the sequence
numbers), and with `reconnect` it follows the camera through an unplug: the
source waits for the same camera and opens it again in its mode with its
controls (`Camera`'s reconnect), the outputs are told of the gap and of the
camera's return, and no frame from before the gap comes after it.

`run_pumps` runs several at once, a thread each, with Ctrl-C, SIGTERM and
SIGHUP stopping them all (every output is still closed, so every file is
finished) and a progress bar on a terminal. `grab`, `record`, the panel
and `stream` are commands over it.
"""

from __future__ import annotations

import threading
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any

from .devices import CameraInfo
from .errors import CameraDisconnectedError, FrameTimeoutError, LumoraError
from .formats import Format
from .frame import Frame
from .outputs.base import Output, OutputReport
from .sources import FrameSource
from .stop_signals import handled

__all__ = [
    "DISCONNECTED", "DONE", "FAILED", "INTERRUPTED", "NO_FRAMES", "WRITE_FAILED", "Gap", "Pump", "PumpResult",
    "run_pumps",
]  # fmt: skip

DONE, INTERRUPTED, DISCONNECTED, WRITE_FAILED, NO_FRAMES, FAILED = (
    "done", "interrupted", "disconnected", "write failed", "no frames", "failed",
)  # fmt: skip

# One read waits this long before the pump looks whether it should stop.
READ_SLICE_S = 0.2
# While the camera is away a read waits longer: each one lists the cameras.
_GAP_SLICE_S = 0.5
# How often the thread that runs several pumps looks for a stop signal.
_JOIN_POLL_S = 0.2


@dataclass
class Gap:
    """A time the camera was away: `began` and `ended` on the
    `time.monotonic()` clock (`ended` None while it still is), and why."""

    began: float
    ended: float | None
    reason: str


@dataclass
class PumpResult:
    """How a source's run ended. `status`: "done", "interrupted" (stopped, or
    Ctrl-C, SIGTERM, SIGHUP), "disconnected" (the camera went away),
    "write failed" (an output's write or close failed: a full disk, say),
    "no frames" (none within the timeout) or "failed" (the camera or an
    output failed otherwise); `error` says more, `exception` is what was
    raised. `frames` were handed to the outputs; `dropped` counts the
    frames the camera sent that never reached the pump (gaps in the
    sequence numbers); `gaps` the times the camera was away and came back
    (`reconnects` times)."""

    camera: CameraInfo | None
    status: str = DONE
    error: str = ""
    exception: BaseException | None = None
    frames: int = 0
    dropped: int = 0
    first_timestamp: float | None = None
    last_timestamp: float | None = None
    reconnects: int = 0
    gaps: list[Gap] = field(default_factory=list)
    outputs: list[OutputReport] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        return self.status in (DONE, INTERRUPTED)


class Pump:
    """Reads `source` and writes each frame to every one of `outputs`.

    `count` frames, or for `seconds` (counted from `start`, a
    `time.monotonic()` time, by capture time; frames captured before
    `start` are passed over), or until stopped. `timeout`: seconds without
    a frame before the run ends with "no frames" (None: never). `reconnect`:
    follow the camera through an unplug (None: as the source itself does);
    the source is switched to it for the run."""

    def __init__(
        self,
        source: FrameSource,
        outputs: Sequence[Output],
        *,
        count: int | None = None,
        seconds: float | None = None,
        start: float | None = None,
        timeout: float | None = 2.0,
        reconnect: bool | None = None,
        read_slice: float = READ_SLICE_S,
    ) -> None:
        if count is not None and count < 1:
            raise ValueError(f"count must be at least 1, not {count}")
        if seconds is not None and not seconds > 0:
            raise ValueError(f"seconds must be above 0, not {seconds}")
        self.source = source
        self.outputs = list(outputs)
        self._count = count
        self._seconds = seconds
        self._start = start
        self._timeout = timeout
        self._reconnect = reconnect
        self._slice = read_slice

    def run(self, stop: threading.Event | None = None, progress: Callable[[int], Any] | None = None) -> PumpResult:
        """The read loop, on the calling thread, until the run ends (`stop`
        set ends it between two reads). Every output is closed before it
        returns, whatever ended the run."""
        stop = stop or threading.Event()
        self._failures: dict[int, str] = {}
        self._closed: set[int] = set()
        result = PumpResult(_info_of(self.source))
        restore = self._follow(result)
        live: list[Output] = []
        pending = list(self.outputs)  # opened at the first frame when the format cannot be read yet
        try:
            if result.ok:
                fmt = _format_of(self.source)
                if fmt is not None:
                    live = self._open(pending, fmt, result)
                    pending = []
                self._loop(stop, progress, result, live, pending)
        finally:
            for output in live + pending:
                self._close(output, result)
            if restore is not None:
                restore()
            result.outputs = [output.report() for output in self.outputs]
            for output, report in zip(self.outputs, result.outputs):
                failure = self._failures.get(id(output))
                if failure and not report.error:
                    report.error = failure
        return result

    # -- the loop ------------------------------------------------------------

    def _loop(self, stop: threading.Event, progress: Callable[[int], Any] | None, result: PumpResult,
              live: list[Output], pending: list[Output]) -> None:  # fmt: skip
        source = self.source
        follow = bool(getattr(source, "reconnect", False))
        origin = self._start if self._start is not None else time.monotonic()
        seen = getattr(source, "reconnects", 0)
        waited = 0.0
        last_sequence: int | None = None
        away = False
        frame: Frame | None = None
        while result.ok:
            frame = None  # the module's buffer goes back before the next read
            if stop.is_set():
                result.status = INTERRUPTED
                return
            if self._count is not None and result.frames >= self._count:
                return
            if self._seconds is not None and time.monotonic() - origin >= self._seconds:
                return
            wait = _GAP_SLICE_S if away else self._slice
            try:
                frame = source.read(wait)
            except FrameTimeoutError:
                waited += wait
                if not away and self._timeout is not None and waited >= self._timeout:
                    self._end(result, NO_FRAMES, f"no frame within {self._timeout:g} s",
                              FrameTimeoutError(f"no frame from camera {_index(result)} within {self._timeout:g} s"))  # fmt: skip
                continue
            except CameraDisconnectedError as error:
                if follow and error.reconnecting:
                    if not away:
                        away = True
                        result.gaps.append(Gap(time.monotonic(), None, str(error)))
                    for output in live:
                        _hook(output, "gap", str(error))
                    continue
                self._end(result, DISCONNECTED, str(error), error)
                continue
            except Exception as error:  # the module failed, a group closed under the pump
                self._end(result, FAILED, str(error), error)
                continue
            assert frame is not None
            waited = 0.0
            back = getattr(source, "reconnects", 0)
            if away or back != seen:
                if not away:  # away and back within one read
                    result.gaps.append(Gap(time.monotonic(), None, "the camera was opened again"))
                result.gaps[-1].ended = time.monotonic()
                away, seen, last_sequence = False, back, None
                result.reconnects += 1
                for output in live:
                    _hook(output, "resumed")
            if self._start is not None and frame.timestamp < self._start:
                continue  # captured while the cameras were opening
            if self._seconds is not None and frame.timestamp - origin >= self._seconds:
                return
            if pending:
                live.extend(self._open(pending, _format_of(source) or _format_of_frame(frame), result))
                pending.clear()
            for output in list(live):
                try:
                    output.write(frame)
                except Exception as error:
                    live.remove(output)
                    self._fail_output(output, error, result)
            if not result.ok:
                return  # every output failed: the result says why
            if last_sequence is not None and frame.sequence > last_sequence + 1:
                result.dropped += frame.sequence - last_sequence - 1
            last_sequence = frame.sequence
            result.frames += 1
            if result.first_timestamp is None:
                result.first_timestamp = frame.timestamp
            result.last_timestamp = frame.timestamp
            if progress is not None:
                progress(1)

    # -- outputs -------------------------------------------------------------

    def _open(self, outputs: list[Output], fmt: Format, result: PumpResult) -> list[Output]:
        opened = []
        for output in outputs:
            try:
                output.open(result.camera, fmt)  # type: ignore[arg-type]
            except Exception as error:
                self._fail_output(output, error, result)
                continue
            opened.append(output)
        return opened

    def _fail_output(self, output: Output, error: Exception, result: PumpResult) -> None:
        """The output is closed and out of the run; once none is left the
        run ends with its reason. A LumoraError is the output refusing the
        frames (a format it does not take), any other a write that failed."""
        self._failures[id(output)] = str(error)
        self._close(output, result)
        if all(id(o) in self._failures for o in self.outputs):
            self._end(result, FAILED if isinstance(error, LumoraError) else WRITE_FAILED, str(error), error)

    def _close(self, output: Output, result: PumpResult) -> None:
        if id(output) in self._closed:
            return
        self._closed.add(id(output))
        try:
            output.close()
        except Exception as error:  # a file that could not be finished
            self._failures.setdefault(id(output), str(error))
            if result.ok:
                result.status, result.error, result.exception = WRITE_FAILED, str(error), error

    # -- helpers -------------------------------------------------------------

    def _follow(self, result: PumpResult) -> Callable[[], None] | None:
        """Switches the source to reconnecting for the run when asked; what
        puts it back, or None."""
        if self._reconnect is None or bool(getattr(self.source, "reconnect", False)) == self._reconnect:
            return None
        source = self.source
        before = bool(getattr(source, "reconnect", False))
        try:
            source.reconnect = self._reconnect  # type: ignore[attr-defined]
        except (AttributeError, ValueError) as error:
            self._end(result, FAILED, f"{source!r} cannot reconnect: {error}", error)
            return None

        def restore() -> None:
            source.reconnect = before  # type: ignore[attr-defined]

        return restore

    @staticmethod
    def _end(result: PumpResult, status: str, error: str, exception: BaseException) -> None:
        if result.ok:
            result.status, result.error, result.exception = status, error, exception


def run_pumps(
    pumps: Sequence[Pump],
    *,
    progress: bool | None = False,
    desc: str = "",
    total: int | None = None,
    stop: threading.Event | None = None,
) -> tuple[list[PumpResult], bool]:
    """Runs every pump on a thread of its own until all are done; returns
    their results, in order, and whether Ctrl-C (SIGTERM, SIGHUP) stopped
    them. `progress`: a bar on standard error (None: when it is a
    terminal) of `total` frames (None: open-ended)."""
    from tqdm import tqdm  # only where a command runs

    stop = stop or threading.Event()
    interrupted = threading.Event()

    def on_signal(_signum: int) -> None:
        interrupted.set()
        stop.set()

    results: list[PumpResult | None] = [None] * len(pumps)
    lock = threading.Lock()
    with handled(on_signal), tqdm(total=total, unit="frame", desc=desc or None, leave=True, disable=None if progress is None else not progress) as bar:  # fmt: skip

        def tick(frames: int) -> None:
            with lock:
                bar.update(frames)

        def run(position: int) -> None:
            results[position] = pumps[position].run(stop, tick)

        threads = [
            threading.Thread(target=run, args=(n,), name=f"lumora pump {_index_of(pump.source)}", daemon=True)
            for n, pump in enumerate(pumps)
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            while thread.is_alive():
                thread.join(_JOIN_POLL_S)  # the main thread takes signals between two joins
    finished = []
    for pump, result in zip(pumps, results):
        if result is None:  # the pump's thread died of a fault of the kit's own
            result = PumpResult(_info_of(pump.source), FAILED, "the pump's thread ended early")
        finished.append(result)
    return finished, interrupted.is_set()


def _info_of(source: Any) -> CameraInfo | None:
    try:
        info: CameraInfo = source.info
    except LumoraError:
        return None
    return info


def _index_of(source: Any) -> str:
    info = _info_of(source)
    return "?" if info is None else str(info.index)


def _index(result: PumpResult) -> str:
    return "?" if result.camera is None else str(result.camera.index)


def _format_of(source: Any) -> Format | None:
    try:
        fmt: Format = source.format
    except LumoraError:
        return None  # gone already: the first read says so
    return fmt


def _format_of_frame(frame: Frame) -> Format:
    return Format(frame.pixel_format, frame.width, frame.height)


def _hook(output: Output, name: str, *args: Any) -> None:
    """An output's optional `gap` and `resumed`; what they raise is theirs alone."""
    method = getattr(output, name, None)
    if method is None:
        return
    try:
        method(*args)
    except Exception:  # noqa: S110  (a hook's failure must not end the camera's run)
        pass
