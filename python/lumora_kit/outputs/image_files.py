"""Frames as image files in a folder, as `lumora grab` writes them: PNG or
JPEG, or with `raw` the frame's own bytes (an MJPG frame as its JPEG)."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Literal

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


ImageKind = Literal["png", "jpeg"]


def frame_file_name(number: int, frame: Frame | Format, raw: bool, image: ImageKind = "png") -> str:
    """The file of frame `number` (a frame, or the format it comes in)."""
    if not raw:
        return f"frame-{number:05d}.{'jpg' if image == 'jpeg' else 'png'}"
    if frame.pixel_format == "MJPG":
        return f"frame-{number:05d}.jpg"
    return f"frame-{number:05d}-{frame.pixel_format}-{frame.width}x{frame.height}.raw"


class ImageFiles(BaseOutput):
    """Each frame a file in `folder` (which must exist): `frame-00000.png`
    and on, or with `image="jpeg"` `frame-00000.jpg` at `quality` (1 to 100;
    None: 85, and an MJPG frame as the camera sent it). A file is complete
    or absent: it is written under a temporary name and renamed. Without
    `force` a file already there is refused (FileExistsError), a folder of
    that name always (IsADirectoryError). `files` lists what was written."""

    def __init__(
        self, folder: str | Path, *, raw: bool = False, force: bool = False, image: ImageKind = "png",
        quality: int | None = None,
    ) -> None:  # fmt: skip
        super().__init__()
        if image not in ("png", "jpeg"):
            raise ValueError(f"image must be 'png' or 'jpeg', not {image!r}")
        if quality is not None and not 1 <= quality <= 100:
            raise ValueError(f"quality must be 1 to 100, not {quality}")
        self.folder = Path(folder)
        self.raw = raw
        self.force = force
        self.image: ImageKind = image
        self.quality = quality
        self.files: list[Written] = []

    def check_free(self, fmt: Format, count: int) -> None:
        """Refuses, before the first frame, the files `count` frames of
        `fmt` would take."""
        for number in range(count):
            refuse_existing(self.folder / frame_file_name(number, fmt, self.raw, self.image), self.force)

    def write(self, frame: Frame) -> None:
        path = self.folder / frame_file_name(self.written, frame, self.raw, self.image)
        refuse_existing(path, self.force)
        write_whole(path, self._encoded(frame))
        self.files.append(Written(str(path), frame.sequence, frame.timestamp, frame.width, frame.height, frame.pixel_format))
        self.written += 1

    def _encoded(self, frame: Frame) -> bytes:
        if self.raw:
            return frame.image.tobytes()
        if self.image == "jpeg":
            return frame.to_jpeg(quality=self.quality)
        return encode_png(frame.to_rgb())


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
