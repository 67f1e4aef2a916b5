"""One camera's frames into a Matroska file with a sidecar of each frame's
sequence number and capture time (JSON lines), as `lumora record` writes
them.

Whatever ends the recording, `close()` finishes the file (or, when the disk
refuses even that, leaves it playable up to the last frame that reached it)
and cuts the sidecar to the frames a player finds in the file; a file that
got no frame is removed with its sidecar."""

from __future__ import annotations

import contextlib
import json
import os
from pathlib import Path
from typing import IO

from ..devices import CameraInfo
from ..formats import Format
from ..frame import Frame
from ..video_file import VideoFile, frames_in_file
from ..wording import counted
from .base import BaseOutput


class RecordingFile(BaseOutput):
    """`path` (made already, empty) and its `sidecar`. MJPG goes in as it
    came, raw formats are encoded with `codec`; the file declares the
    camera's exact rate. After `close()`: `written`, `dropped` (gaps in the
    sequence numbers of what the file holds), `first_timestamp`,
    `last_timestamp`, the mode, `finished` (False when the end and index
    could not be written) and `note`, what a failed write left."""

    def __init__(self, path: str | Path, sidecar: str | Path, *, codec: str) -> None:
        super().__init__()
        self.path = Path(path)
        self.sidecar = Path(sidecar)
        self.codec = codec
        self.rate: tuple[int, int] | None = None
        self.pixel_format, self.width, self.height = "", 0, 0
        self.first_timestamp: float | None = None
        self.last_timestamp: float | None = None
        self.finished = True
        self.note = ""
        self._video: VideoFile | None = None
        self._lines: IO[str] | None = None
        self._write_failed = False
        self._last_sequence: int | None = None

    def open(self, camera: CameraInfo, format: Format) -> None:
        super().open(camera, format)
        self.rate = format.rate
        self._lines = open(self.sidecar, "w", buffering=1)

    def resumed(self) -> None:
        self._last_sequence = None  # the camera counts afresh after a reconnect

    def write(self, frame: Frame) -> None:
        if self._lines is None:
            raise OSError(f"{self.sidecar} is not open")
        if self._video is None:
            self._video = VideoFile(self.path, frame, codec=self.codec, rate=self.rate)
            self.pixel_format, self.width, self.height = frame.pixel_format, frame.width, frame.height
        self._video.check(frame)
        pts = self._video.pts(frame)
        line = {"frame": self.written, "sequence": frame.sequence, "timestamp": frame.timestamp,
                "time_source": frame.time_source, "pts_ms": pts, "size": frame.size}  # fmt: skip
        try:
            # The line first (line-buffered, so written now): every frame the
            # file takes has its line, and a failed write is cut from the
            # sidecar at the close.
            self._lines.write(json.dumps(line) + "\n")
            self._video.write(frame)
        except Exception:
            self._write_failed = True
            raise
        if self._last_sequence is not None and frame.sequence > self._last_sequence + 1:
            self.dropped += frame.sequence - self._last_sequence - 1
        self._last_sequence = frame.sequence
        self.written += 1
        if self.first_timestamp is None:
            self.first_timestamp = frame.timestamp
        self.last_timestamp = frame.timestamp

    def close(self) -> None:
        """Finishes the file; raises what kept it from being finished, once
        the sidecar and the counts say what it holds."""
        lines, self._lines = self._lines, None
        video, self._video = self._video, None
        if video is None:
            if lines is not None:
                with contextlib.suppress(OSError):
                    lines.close()
            self.path.unlink(missing_ok=True)
            self.sidecar.unlink(missing_ok=True)
            return
        failed, problem = self._write_failed, None
        try:
            video.close()
        except Exception as error:
            self.finished, failed, problem = False, True, error
        if lines is not None:
            try:
                lines.close()
            except OSError as error:
                failed, problem = True, problem or error
        if failed:
            self._settle()
        if problem is not None:
            raise problem

    def _settle(self) -> None:
        """After a failed write: the counts and the sidecar say what the file
        holds. The muxer had up to a cluster in memory when the disk
        refused, and the sidecar may end in a part of a line; both are cut
        to the frames a player finds in the file."""
        held = frames_in_file(self.path)
        try:
            with open(self.sidecar, "rb") as lines:
                data = lines.read()
        except OSError:
            data = b""
        kept = data.split(b"\n")[:-1][:held]  # whole lines only
        end = sum(len(line) + 1 for line in kept)
        try:
            if end < len(data):
                os.truncate(self.sidecar, end)  # a shorter file needs no room
        except OSError as error:
            self.note += f"; the sidecar could not be cut to the file's {counted(held, 'frame')}: {error}"
        entries = [json.loads(line) for line in kept]
        self.written = len(entries)
        sequences = [entry["sequence"] for entry in entries]
        self.dropped = sum(max(0, b - a - 1) for a, b in zip(sequences, sequences[1:]))
        self.first_timestamp = entries[0]["timestamp"] if entries else None
        self.last_timestamp = entries[-1]["timestamp"] if entries else None
        holds = counted(held, "frame") if held else "no frame a player can read"
        if not self.finished:
            self.note += f"; the file could not be finished and holds {holds}"
        if len(entries) < held:
            self.note += f"; its sidecar lists only {len(entries)} of them"
