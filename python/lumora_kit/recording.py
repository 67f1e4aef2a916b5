"""Recording cameras to video files: one Matroska file per camera, with a
sidecar of each frame's sequence number and capture time (JSON lines).

The cameras are named (and opened in a `CameraGroup` of the recording's
own, in the mode asked for), or a `Camera` or `CameraGroup` the program has
open is read as it is and left open. Each camera is written by a thread of
its own, so a
camera that goes away, or a file the disk refuses, stops that camera's
recording alone. Ctrl-C, SIGTERM and SIGHUP stop them all. Whatever stops
a recording, its file is finished (or, when the disk refuses even that,
left playable up to the last frame that reached it) and the summary and the
sidecar say what the file holds.
"""

from __future__ import annotations

import contextlib
import time
from collections.abc import Iterator, Sequence
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

from .camera import Camera, FormatRequest, _request_of
from .devices import CameraInfo, CameraSpec, find_camera
from .errors import CameraClosedError, FormatError, LumoraError
from .formats import Format, ModeRequest
from .group import CameraGroup
from .group_member import GroupMember
from .outputs.recording_file import RecordingFile
from .pump import DISCONNECTED, DONE, FAILED, INTERRUPTED, NO_FRAMES, WRITE_FAILED, Pump, PumpResult, run_pumps
from .video_file import CODECS, create_exclusive, h264_encoder
from .wording import counted

# What a recording reads: a camera of its group, or a Camera the program gave.
Source = GroupMember | Camera

__all__ = [
    "DISCONNECTED", "DONE", "FAILED", "INTERRUPTED", "NO_FRAMES", "WRITE_FAILED", "CameraRecording", "RecordSummary",
    "record",
]  # fmt: skip

# Slots per ring of a camera, and how many frames may wait while its file is
# written (a second's worth at 30 fps: a slow write does not cost frames).
_BUFFERS = 16
_WINDOW = 32


@dataclass
class CameraRecording:
    """What was recorded from one camera. `status`: "done", "interrupted"
    (Ctrl-C, SIGTERM or SIGHUP), "disconnected" (the camera went away),
    "write failed" (the disk refused: full, say), "no frames" (none came in
    time) or "failed" (a format lumora does not record, a format change);
    `error` says more. `frames` is what the file holds, and the sidecar has
    a line for each of them; `finished` is False when the file could not be
    finished (its end and index not written: it plays up to `frames`). A
    camera that sent no frame leaves no files. `dropped` counts the frames
    the camera sent that are not in the file (gaps in the sequence
    numbers). `reconnects` counts the times the camera came back after an
    unplug (with `reconnect`); the file goes on across the gap."""

    camera: CameraInfo
    path: str
    sidecar: str
    frames: int = 0
    dropped: int = 0
    pixel_format: str = ""
    width: int = 0
    height: int = 0
    first_timestamp: float | None = None
    last_timestamp: float | None = None
    status: str = DONE
    error: str = ""
    finished: bool = True
    reconnects: int = 0

    def to_dict(self) -> dict[str, Any]:
        result = asdict(self)
        result["camera"] = self.camera.to_dict()
        return result

    def describe(self) -> str:
        what = counted(self.frames, "frame")
        if self.pixel_format:
            what += f" of {self.pixel_format} {self.width}x{self.height}"
        line = f"camera {self.camera.index} ({self.camera.name}): {what}, {self.dropped} dropped, in {self.path}"
        if self.reconnects:
            line += f", {counted(self.reconnects, 'reconnect')}"
        if self.status != DONE:
            line += f"; {self.status}" + (f": {self.error}" if self.error else "")
        return line


@dataclass
class RecordSummary:
    recordings: list[CameraRecording] = field(default_factory=list)
    interrupted: bool = False
    seconds: float = 0.0

    @property
    def ok(self) -> bool:
        """Every camera recorded what was asked (or until Ctrl-C)."""
        return all(r.status in (DONE, INTERRUPTED) for r in self.recordings)

    def to_dict(self) -> dict[str, Any]:
        return {
            "interrupted": self.interrupted,
            "seconds": self.seconds,
            "ok": self.ok,
            "recordings": [r.to_dict() for r in self.recordings],
        }


def output_paths(info: CameraInfo, out: Path) -> tuple[Path, Path]:
    """The video file and the sidecar of a camera in `out`."""
    return out / f"camera-{info.index}.mkv", out / f"camera-{info.index}.jsonl"


def record(
    cameras: Sequence[CameraSpec] | Camera | CameraGroup,
    out: str | Path,
    *,
    seconds: float | None = None,
    count: int | None = None,
    force: bool = False,
    codec: str = "ffv1",
    timeout: float = 2.0,
    progress: bool | None = False,
    processes: bool = False,
    format: Format | FormatRequest | ModeRequest | None = None,
    reconnect: bool = False,
) -> RecordSummary:
    """Records `cameras` into `out` (made if missing) for `seconds` or
    `count` frames per camera: `camera-<index>.mkv` and
    `camera-<index>.jsonl` per camera. MJPG goes into the file as it came;
    raw formats are encoded with `codec` ("ffv1", lossless, or "h264").
    An existing file raises FileExistsError unless `force`; a camera named
    twice raises ValueError. Ctrl-C (and SIGTERM, SIGHUP) stops the
    recording and is reported in the summary (`interrupted`), not raised.
    `progress`: a progress bar on standard error (None: when it is
    a terminal). `processes`: each camera in a worker process of its own,
    as `CameraGroup(..., processes=True)`.

    `cameras` names the cameras to open, or is a `Camera` or `CameraGroup`
    the program has open: that is read in the mode it is in and left open
    (the program reads nothing from it meanwhile). `format` sets the mode
    of every camera named, as `Camera(format=...)` takes it (a Format, or
    (width, height, pixel_format[, fps])); a mode a camera does not offer
    raises FormatError, saying what it offers, before any file is made.

    `reconnect`: a camera that is unplugged is waited for (the same camera,
    never another at its index) and its recording goes on in the same file
    once it is back, in the same mode with its controls; the summary counts
    the `reconnects`. Without it an unplugged camera's recording ends,
    "disconnected"."""
    if (seconds is None) == (count is None):
        raise ValueError("record takes either seconds or count")
    if seconds is not None and not seconds > 0:
        raise ValueError(f"seconds must be above 0, not {seconds}")
    if count is not None and count < 1:
        raise ValueError(f"count must be at least 1, not {count}")
    if codec not in CODECS:
        raise ValueError(f"unknown codec {codec!r}; known: {', '.join(CODECS)}")
    if codec == "h264" and h264_encoder() is None:
        raise LumoraError("this FFmpeg build has no H.264 encoder; record with codec ffv1")
    mode = _mode_request(format)
    if isinstance(cameras, (Camera, CameraGroup)):
        if mode is not None:
            raise ValueError("record reads a camera it is given in the mode it is in; set that mode on the camera "
                             "first, or name the cameras with format=")  # fmt: skip
        if processes:
            raise ValueError("processes applies to cameras record opens; a group it is given runs as it was made")
        if reconnect and isinstance(cameras, CameraGroup) and cameras._processes and not cameras._reconnect:
            raise ValueError("a group with processes=True reconnects as it was made: "
                             "CameraGroup(..., processes=True, reconnect=True)")  # fmt: skip
        if not cameras.is_open:
            raise CameraClosedError(f"{cameras!r} is not open; record reads a camera or group the program has open")
        infos = [source.info for source in _given_sources(cameras)]
        if not infos:
            raise LumoraError("the group has no cameras left to record")
    else:
        infos = [find_camera(which) for which in cameras]
        twice = named_twice(cameras, infos)
        if twice:
            raise ValueError(twice)
    import av  # noqa: F401  (loaded now: loading it at the first frame would cost frames)

    out = Path(out)
    recordings = []
    for info in infos:
        video, lines = output_paths(info, out)
        recordings.append(CameraRecording(info, str(video), str(lines)))
    # Refused before a camera opens; the files are made once every camera is in its mode.
    _check_free(recordings, force)

    summary = RecordSummary(recordings)
    began = time.monotonic()
    try:
        # Ctrl-C while the cameras open raises as usual; once they record it
        # stops them, and every file is finished.
        with _sources(cameras, mode, processes, reconnect) as sources:
            out.mkdir(parents=True, exist_ok=True)
            _claim_files(recordings, force)
            plan = _Plan(time.monotonic(), seconds, count, codec, timeout, reconnect)
            summary.interrupted = _record_sources(sources, recordings, plan, progress)
    finally:
        summary.seconds = time.monotonic() - began
    return summary


def _mode_request(format: Format | FormatRequest | ModeRequest | None) -> ModeRequest | None:
    if format is None or isinstance(format, ModeRequest):
        return format
    width, height, pixel_format, fps = _request_of(format)
    return ModeRequest((width, height), pixel_format, fps)


def _given_sources(given: Camera | CameraGroup) -> list[Source]:
    return [given] if isinstance(given, Camera) else list(given.cameras)


@contextlib.contextmanager
def _sources(
    cameras: Sequence[CameraSpec] | Camera | CameraGroup, mode: ModeRequest | None, processes: bool, reconnect: bool
) -> Iterator[list[Source]]:
    """The cameras to read: a Camera or group the program gave, as it is
    and left open; or the cameras named, opened in a group of their own in
    `mode` and closed at the end."""
    if isinstance(cameras, Camera):
        yield [cameras]
        return
    if isinstance(cameras, CameraGroup):
        # Room for frames waiting while a file is written; the program's own window after.
        with cameras.window_at_least(_WINDOW):
            yield list(cameras.cameras)
        return
    group = CameraGroup(cameras, buffers=_BUFFERS, window=_WINDOW, processes=processes, reconnect=reconnect)
    with group:
        if mode is not None:
            for member in group.cameras:
                try:
                    mode.apply(member)
                except FormatError as error:
                    raise FormatError(f"{member._label()}: {error}") from error
        yield group.cameras


def _record_sources(
    sources: list[Source], recordings: list[CameraRecording], plan: _Plan, progress: bool | None
) -> bool:
    """A pump per camera, each writing its file, until every one is done;
    whether Ctrl-C (SIGTERM, SIGHUP) stopped them."""
    files = [RecordingFile(r.path, r.sidecar, codec=plan.codec) for r in recordings]
    pumps = [
        Pump(source, [file], count=plan.count, seconds=plan.seconds, start=plan.start, timeout=plan.timeout,
             reconnect=plan.reconnect or None)  # fmt: skip
        for source, file in zip(sources, files)
    ]
    total = plan.count * len(recordings) if plan.count is not None else None
    results, interrupted = run_pumps(pumps, progress=progress, desc="record", total=total)
    for recording, file, result in zip(recordings, files, results):
        _settled(recording, file, result)
    return interrupted


def _settled(recording: CameraRecording, file: RecordingFile, result: PumpResult) -> None:
    """The summary of one camera: how its run ended, what its file holds."""
    recording.status, recording.error = result.status, result.error
    recording.error += file.note
    recording.frames, recording.dropped = file.written, file.dropped
    recording.first_timestamp, recording.last_timestamp = file.first_timestamp, file.last_timestamp
    recording.pixel_format, recording.width, recording.height = file.pixel_format, file.width, file.height
    recording.finished = file.finished
    recording.reconnects = result.reconnects


def named_twice(cameras: Sequence[CameraSpec], infos: Sequence[CameraInfo]) -> str | None:
    """Why the cameras cannot be recorded together when one is named twice, or None."""
    seen: dict[int, CameraSpec] = {}
    for which, info in zip(cameras, infos):
        if info.index in seen:
            return f"camera {info.index} ({info.name}) is named twice: {seen[info.index]!r} and {which!r}"
        seen[info.index] = which
    return None


@dataclass(frozen=True)
class _Plan:
    start: float
    seconds: float | None
    count: int | None
    codec: str
    timeout: float
    reconnect: bool


def _check_free(recordings: Sequence[CameraRecording], force: bool) -> None:
    """Refuses, as `_claim_files` would, files that are there already."""
    for recording in recordings:
        for path in (Path(recording.path), Path(recording.sidecar)):
            if path.exists() and not path.is_dir() and not force:
                raise FileExistsError(f"{path} exists; use --force (force=True) to overwrite it")


def _claim_files(recordings: Sequence[CameraRecording], force: bool) -> None:
    """Makes every file of the recording, or none: an existing one raises
    FileExistsError unless `force`."""
    made: list[Path] = []
    try:
        for recording in recordings:
            for path in (Path(recording.path), Path(recording.sidecar)):
                try:
                    create_exclusive(path, force)
                except FileExistsError:
                    raise FileExistsError(f"{path} exists; use --force (force=True) to overwrite it") from None
                made.append(path)
    except BaseException:
        for path in made:
            path.unlink(missing_ok=True)
        raise
