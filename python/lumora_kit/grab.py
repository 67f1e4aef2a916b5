"""Saving frames to a directory, with a progress bar on a terminal."""

from __future__ import annotations

import contextlib
import os
import sys
import threading
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from tqdm import tqdm

from .camera import Camera
from .formats import Format
from .frame import Frame
from .png import encode_png
from .stop_signals import as_ctrl_c, handled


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


def grab_frames(
    cam: Camera, out: Path, count: int, *, raw: bool, timeout: float, force: bool = False,
    expected: Format | None = None,
) -> tuple[list[Written], bool]:  # fmt: skip
    """Writes `count` frames into `out`; returns what was written and whether
    Ctrl-C (or SIGTERM, SIGHUP) stopped it. A file is complete or absent:
    each is written under a temporary name and renamed, and Ctrl-C waits
    while a file is written and recorded, so every file written is in the
    list. Without `force` a file already there is refused
    (FileExistsError): before the first frame for every file of the
    `expected` format, else as each file comes."""
    if expected is not None:
        for number in range(count):
            _refuse_existing(out / frame_file_name(number, expected, raw), force)
    written: list[Written] = []
    # tqdm draws only when standard error is a terminal (disable=None).
    with as_ctrl_c(), tqdm(total=count, unit="frame", file=sys.stderr, disable=None, desc="grab", leave=True) as bar:
        try:
            for number, frame in enumerate(cam.frames(count, timeout=timeout)):
                path = out / frame_file_name(number, frame, raw)
                _refuse_existing(path, force)
                data = frame.image.tobytes() if raw else encode_png(frame.to_rgb())
                with _ctrl_c_deferred() as interrupted:
                    _write_whole(path, data)
                    written.append(
                        Written(
                            str(path), frame.sequence, frame.timestamp, frame.width, frame.height, frame.pixel_format
                        )
                    )
                bar.update(1)
                if interrupted.is_set():
                    return written, True
        except KeyboardInterrupt:
            return written, True
    return written, False


def _refuse_existing(path: Path, force: bool) -> None:
    """An earlier file is overwritten only with `force`; a folder never."""
    if path.is_dir():
        raise IsADirectoryError(f"{path} is a folder; lumora writes a file of that name and replaces files only")
    if not force and os.path.lexists(path):
        raise FileExistsError(f"{path} exists; use --force to overwrite it")


@contextlib.contextmanager
def _ctrl_c_deferred() -> Iterator[threading.Event]:
    """Within the block, Ctrl-C (SIGTERM, SIGHUP) sets the event instead of
    raising KeyboardInterrupt (between a file's rename and its record, say).
    Only the main thread handles signals; elsewhere they behave as usual."""
    interrupted = threading.Event()
    with handled(lambda _signum: interrupted.set()):
        yield interrupted


def _write_whole(path: Path, data: bytes) -> None:
    partial = path.with_name(path.name + ".partial")
    try:
        with open(partial, "wb") as out:
            out.write(data)
        os.replace(partial, path)
    finally:
        if partial.exists():
            partial.unlink()
