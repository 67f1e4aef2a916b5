"""The seam every output meets: opened with the source's camera and format,
handed frames, closed, and asked what it wrote and dropped."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Protocol

from ..devices import CameraInfo
from ..formats import Format
from ..frame import Frame


@dataclass
class OutputReport:
    """What an output did: `written` frames taken, `dropped` frames it
    received but did not pass on (a slow client, a full queue, a gap in the
    sequence numbers of what it wrote), and `error`, why it stopped early
    or could not finish (empty when it did not)."""

    written: int = 0
    dropped: int = 0
    error: str = ""


class Output(Protocol):
    """Where frames go: files, a video file, the panel's preview, a network
    stream, a program's own function.

    The pump calls `open(camera, format)` once before the first frame,
    `write(frame)` for every frame, and `close()` once at the end, whatever
    ended it (also after `open` or a `write` raised); `report()` then says
    what it did. An exception from `write` ends this output alone: the pump
    closes it and the other outputs of the camera go on. A frame's `image`
    is lent: copy what is kept after `write` returns (`frame.copy()`)."""

    def open(self, camera: CameraInfo, format: Format) -> None: ...

    def write(self, frame: Frame) -> None: ...

    def close(self) -> None: ...

    def report(self) -> OutputReport: ...


class BaseOutput:
    """Output's bookkeeping, for an output of one class: subclass it, write
    `write` (adding to `written`, and to `dropped` for frames let go), and
    `open` and `close` where there is something to prepare or finish.

    `gap(reason)` runs when the camera went away and is waited for (once per
    failed look, `reason` saying why), `resumed()` when its frames come
    again, in the same mode; both do nothing here."""

    def __init__(self) -> None:
        self.written = 0
        self.dropped = 0
        self.error = ""
        self.camera: CameraInfo | None = None
        self.format: Format | None = None

    def open(self, camera: CameraInfo, format: Format) -> None:
        self.camera, self.format = camera, format

    def write(self, frame: Frame) -> None:
        raise NotImplementedError

    def close(self) -> None:
        pass

    def gap(self, reason: str) -> None:
        pass

    def resumed(self) -> None:
        pass

    def report(self) -> OutputReport:
        return OutputReport(self.written, self.dropped, self.error)
