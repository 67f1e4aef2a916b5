"""Frames as image files in a folder, as `lumora grab` writes them: PNG, or
with `raw` the frame's own bytes (an MJPG frame as its JPEG)."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from ..formats import Format
from ..frame import Frame
from ..png import encode_png
from .base import BaseOutput


@dataclass(frozen=True)
class Written:
    path: str
    sequence: int
    timestamp: float
    width: int
    height: int
    pixel_format: str

    def to_dict(self) -> dict[str, Any]:
        return dict(self.__dict__)


def frame_file_name(number: int, frame: Frame | Format, raw: bool) -> str:
    """The file of frame `number` (a frame, or the format it comes in)."""
    if not raw:
        return f"frame-{number:05d}.png"
    if frame.pixel_format == "MJPG":
        return f"frame-{number:05d}.jpg"
    return f"frame-{number:05d}-{frame.pixel_format}-{frame.width}x{frame.height}.raw"


class ImageFiles(BaseOutput):
    """Each frame a file in `folder` (which must exist): `frame-00000.png`
    and on. A file is complete or absent: it is written under a temporary
    name and renamed. Without `force` a file already there is refused
    (FileExistsError), a folder of that name always (IsADirectoryError).
    `files` lists what was written."""

    def __init__(self, folder: str | Path, *, raw: bool = False, force: bool = False) -> None:
        super().__init__()
        self.folder = Path(folder)
        self.raw = raw
        self.force = force
        self.files: list[Written] = []

    def check_free(self, fmt: Format, count: int) -> None:
        """Refuses, before the first frame, the files `count` frames of
        `fmt` would take."""
        for number in range(count):
            refuse_existing(self.folder / frame_file_name(number, fmt, self.raw), self.force)

    def write(self, frame: Frame) -> None:
        path = self.folder / frame_file_name(self.written, frame, self.raw)
        refuse_existing(path, self.force)
        data = frame.image.tobytes() if self.raw else encode_png(frame.to_rgb())
        write_whole(path, data)
        self.files.append(Written(str(path), frame.sequence, frame.timestamp, frame.width, frame.height, frame.pixel_format))
        self.written += 1


def refuse_existing(path: Path, force: bool) -> None:
    """An earlier file is overwritten only with `force`; a folder never."""
    if path.is_dir():
        raise IsADirectoryError(f"{path} is a folder; lumora writes a file of that name and replaces files only")
    if not force and os.path.lexists(path):
        raise FileExistsError(f"{path} exists; use --force to overwrite it")


def write_whole(path: Path, data: bytes) -> None:
    partial = path.with_name(path.name + ".partial")
    try:
        with open(partial, "wb") as out:
            out.write(data)
        os.replace(partial, path)
    finally:
        if partial.exists():
            partial.unlink()
