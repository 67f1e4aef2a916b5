"""Saving frames to a directory, with a progress bar on a terminal."""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from tqdm import tqdm

from .camera import Camera
from .frame import Frame
from .png import encode_png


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


def frame_file_name(number: int, frame: Frame, raw: bool) -> str:
    if not raw:
        return f"frame-{number:05d}.png"
    if frame.pixel_format == "MJPG":
        return f"frame-{number:05d}.jpg"
    return f"frame-{number:05d}-{frame.pixel_format}-{frame.width}x{frame.height}.raw"


def grab_frames(cam: Camera, out: Path, count: int, *, raw: bool, timeout: float) -> tuple[list[Written], bool]:
    """Writes `count` frames into `out`; returns what was written and whether
    Ctrl-C stopped it. A file is complete or absent: each is written under a
    temporary name and renamed."""
    written: list[Written] = []
    # tqdm draws only when standard error is a terminal (disable=None).
    with tqdm(total=count, unit="frame", file=sys.stderr, disable=None, desc="grab", leave=True) as bar:
        try:
            for number, frame in enumerate(cam.frames(count, timeout=timeout)):
                path = out / frame_file_name(number, frame, raw)
                data = frame.image.tobytes() if raw else encode_png(frame.to_rgb())
                _write_whole(path, data)
                written.append(
                    Written(str(path), frame.sequence, frame.timestamp, frame.width, frame.height, frame.pixel_format)
                )
                bar.update(1)
        except KeyboardInterrupt:
            return written, True
    return written, False


def _write_whole(path: Path, data: bytes) -> None:
    partial = path.with_name(path.name + ".partial")
    try:
        with open(partial, "wb") as out:
            out.write(data)
        os.replace(partial, path)
    finally:
        if partial.exists():
            partial.unlink()
