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
import json
import os
import sys
import threading
import time
from collections.abc import Iterator, Sequence
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import IO, Any

from tqdm import tqdm

from .camera import Camera, FormatRequest, _request_of
from .devices import CameraInfo, CameraSpec, find_camera
from .errors import CameraClosedError, CameraDisconnectedError, FormatError, FrameTimeoutError, LumoraError
from .formats import Format, ModeRequest
from .group import CameraGroup
from .group_member import GroupMember

# What a recording reads: a camera of its group, or a Camera the program gave.
Source = GroupMember | Camera
from .stop_signals import handled
from .video_file import CODECS, VideoFile, create_exclusive, frames_in_file, h264_encoder
from .wording import counted

# Slots per ring of a camera, and how many frames may wait while its file is
# written (a second's worth at 30 fps: a slow write does not cost frames).
_BUFFERS = 16
_WINDOW = 32
# How often a waiting camera thread looks whether the recording stopped.
_STOP_POLL_S = 0.2

DONE, INTERRUPTED, DISCONNECTED, WRITE_FAILED, NO_FRAMES, FAILED = (
    "done", "interrupted", "disconnected", "write failed", "no frames", "failed",
)  # fmt: skip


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
    numbers)."""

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

    def to_dict(self) -> dict[str, Any]:
        result = asdict(self)
        result["camera"] = self.camera.to_dict()
        return result

    def describe(self) -> str:
        what = counted(self.frames, "frame")
        if self.pixel_format:
            what += f" of {self.pixel_format} {self.width}x{self.height}"
        line = f"camera {self.camera.index} ({self.camera.name}): {what}, {self.dropped} dropped, in {self.path}"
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
    raises FormatError, saying what it offers, before any file is made."""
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
    stop = threading.Event()
    began = time.monotonic()
    try:
        with _ctrl_c_stops(stop) as interrupted:
            with _sources(cameras, mode, processes) as sources:
                out.mkdir(parents=True, exist_ok=True)
                _claim_files(recordings, force)
                _record_sources(sources, recordings, _Plan(time.monotonic(), seconds, count, codec, timeout), stop,
                                progress)  # fmt: skip
            summary.interrupted = interrupted.is_set()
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
    cameras: Sequence[CameraSpec] | Camera | CameraGroup, mode: ModeRequest | None, processes: bool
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
    group = CameraGroup(cameras, buffers=_BUFFERS, window=_WINDOW, processes=processes)
    with group:
        if mode is not None:
            for member in group.cameras:
                try:
                    mode.apply(member)
                except FormatError as error:
                    raise FormatError(f"{member._label()}: {error}") from error
        yield group.cameras


def _record_sources(
    sources: list[Source], recordings: list[CameraRecording], plan: _Plan, stop: threading.Event, progress: bool | None
) -> None:
    """A thread per camera, each writing its file, until every one is done."""
    total = plan.count * len(recordings) if plan.count is not None else None
    with tqdm(total=total, unit="frame", file=sys.stderr, disable=None if progress is None else not progress,
              desc="record", leave=True) as bar:  # fmt: skip
        threads = [
            threading.Thread(
                target=_record_camera, args=(member, recording, plan, stop, bar),
                name=f"lumora record {recording.camera.index}",
            )  # fmt: skip
            for member, recording in zip(sources, recordings)
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()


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

    def wants(self, frames: int, timestamp: float) -> bool:
        if self.count is not None:
            return frames < self.count
        assert self.seconds is not None
        return timestamp - self.start < self.seconds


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


def _release_files(recordings: Sequence[CameraRecording]) -> None:
    for recording in recordings:
        Path(recording.path).unlink(missing_ok=True)
        Path(recording.sidecar).unlink(missing_ok=True)


def _record_camera(member: Source, recording: CameraRecording, plan: _Plan, stop: threading.Event, bar: Any) -> None:
    video: VideoFile | None = None
    last_sequence: int | None = None
    waited = 0.0
    try:
        sidecar: IO[str] = open(recording.sidecar, "w", buffering=1)
    except OSError as error:
        recording.status, recording.error = WRITE_FAILED, str(error)
        return
    rate = _rate(member)
    try:
        while True:
            if stop.is_set():
                recording.status = INTERRUPTED
                break
            if plan.count is not None and recording.frames >= plan.count:
                break
            if plan.seconds is not None and time.monotonic() - plan.start >= plan.seconds:
                break
            try:
                frame = member.read(_STOP_POLL_S)
            except FrameTimeoutError:
                waited += _STOP_POLL_S
                if waited >= plan.timeout:
                    recording.status, recording.error = NO_FRAMES, f"no frame within {plan.timeout:g} s"
                    break
                continue
            except CameraDisconnectedError as error:
                recording.status, recording.error = DISCONNECTED, str(error)
                break
            except LumoraError as error:  # a camera or group the program gave, closed under the recording
                recording.status, recording.error = FAILED, str(error)
                break
            waited = 0.0
            if frame.timestamp < plan.start:
                continue  # captured while the group was opening
            if not plan.wants(recording.frames, frame.timestamp):
                break
            try:
                if video is None:
                    video = VideoFile(Path(recording.path), frame, codec=plan.codec, rate=rate)
                    recording.pixel_format, recording.width, recording.height = (
                        frame.pixel_format, frame.width, frame.height,
                    )  # fmt: skip
                video.check(frame)
                pts = video.pts(frame)
                line = {"frame": recording.frames, "sequence": frame.sequence, "timestamp": frame.timestamp,
                        "time_source": frame.time_source, "pts_ms": pts, "size": frame.size}  # fmt: skip
                # The line first (line-buffered, so written now): every frame
                # the file takes has its line, and a failed write is cut from
                # the sidecar afterwards (_settle).
                sidecar.write(json.dumps(line) + "\n")
                video.write(frame)
            except LumoraError as error:
                recording.status, recording.error = FAILED, str(error)
                break
            except Exception as error:  # the disk is full, say (FFmpeg's errors are not all OSErrors)
                recording.status, recording.error = WRITE_FAILED, str(error)
                break
            if last_sequence is not None and frame.sequence > last_sequence + 1:
                recording.dropped += frame.sequence - last_sequence - 1
            last_sequence = frame.sequence
            recording.frames += 1
            if recording.first_timestamp is None:
                recording.first_timestamp = frame.timestamp
            recording.last_timestamp = frame.timestamp
            bar.update(1)
    finally:
        _finish(recording, video, sidecar)


def _rate(member: Source) -> tuple[int, int] | None:
    """The camera's exact frame rate, declared in its file; None when it gives none."""
    try:
        return member.format.rate
    except LumoraError:
        return None  # gone already: the first read says so


def _finish(recording: CameraRecording, video: VideoFile | None, sidecar: IO[str]) -> None:
    if video is None:
        with contextlib.suppress(OSError):
            sidecar.close()
        _release_files([recording])
        return
    failed = recording.status == WRITE_FAILED
    try:
        video.close()
    except Exception as error:
        recording.finished, failed = False, True
        if recording.status in (DONE, INTERRUPTED):
            recording.status, recording.error = WRITE_FAILED, str(error)
    try:
        sidecar.close()
    except OSError as error:
        failed = True
        if recording.status in (DONE, INTERRUPTED):
            recording.status, recording.error = WRITE_FAILED, str(error)
    if failed:
        _settle(recording)


def _settle(recording: CameraRecording) -> None:
    """After a failed write: the summary and the sidecar say what the file
    holds. The muxer had up to a cluster in memory when the disk refused,
    and the sidecar may end in a part of a line; both are cut to the frames
    a player finds in the file."""
    held = frames_in_file(Path(recording.path))
    try:
        with open(recording.sidecar, "rb") as lines:
            data = lines.read()
    except OSError:
        data = b""
    kept = data.split(b"\n")[:-1][:held]  # whole lines only
    end = sum(len(line) + 1 for line in kept)
    try:
        if end < len(data):
            os.truncate(recording.sidecar, end)  # a shorter file needs no room
    except OSError as error:
        recording.error += f"; the sidecar could not be cut to the file's {counted(held, 'frame')}: {error}"
    entries = [json.loads(line) for line in kept]
    recording.frames = len(entries)
    sequences = [entry["sequence"] for entry in entries]
    recording.dropped = sum(max(0, b - a - 1) for a, b in zip(sequences, sequences[1:]))
    recording.first_timestamp = entries[0]["timestamp"] if entries else None
    recording.last_timestamp = entries[-1]["timestamp"] if entries else None
    holds = counted(held, "frame") if held else "no frame a player can read"
    if not recording.finished:
        recording.error += f"; the file could not be finished and holds {holds}"
    if len(entries) < held:
        recording.error += f"; its sidecar lists only {len(entries)} of them"


@contextlib.contextmanager
def _ctrl_c_stops(stop: threading.Event) -> Iterator[threading.Event]:
    """Within the block Ctrl-C, SIGTERM and SIGHUP set `stop` (and the event
    yielded) instead of ending the process, so every file is finished. Only
    the main thread handles signals; elsewhere they behave as usual."""
    interrupted = threading.Event()

    def on_signal(_signum: int) -> None:
        interrupted.set()
        stop.set()

    with handled(on_signal):
        yield interrupted
