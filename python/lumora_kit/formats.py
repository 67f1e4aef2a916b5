"""Frame formats: what a camera offers and what the module can switch to."""

from __future__ import annotations

from dataclasses import asdict, dataclass
from typing import Any

# The module's setFormat switches a camera to these pixel formats only; with
# any other text it keeps the camera's current pixel format and changes the
# size alone.
SWITCHABLE_PIXEL_FORMATS = ("UYVY", "Y8")


@dataclass(frozen=True)
class Format:
    """One frame format: pixel format code ("UYVY", "MJPG", "Y8", ...), size
    in pixels and whole frames per second (0 when not known)."""

    pixel_format: str
    width: int
    height: int
    fps: int = 0

    @property
    def size(self) -> tuple[int, int]:
        return (self.width, self.height)

    def __str__(self) -> str:
        rate = f" at {self.fps} fps" if self.fps else ""
        return f"{self.pixel_format or '(pixel format unknown)'} {self.width}x{self.height}{rate}"

    def to_dict(self) -> dict[str, Any]:
        return asdict(self)


def pixel_format_code(text: str) -> str:
    """The module's pixel-format text (a code padded with NUL characters)
    as the bare code."""
    return text.split("\0", 1)[0]


def parse_size(text: str) -> tuple[int, int]:
    """`"640x480"` as (640, 480); raises ValueError for anything else."""
    parts = text.lower().replace("\u00d7", "x").split("x")
    if len(parts) != 2 or not all(p.strip().isdigit() for p in parts):
        raise ValueError(f"size {text!r} is not WIDTHxHEIGHT, for example 640x480")
    width, height = (int(p) for p in parts)
    if width <= 0 or height <= 0:
        raise ValueError(f"size {text!r} must be positive in both directions")
    return width, height


def describe_offered(formats: list[Format]) -> str:
    """A short single-line summary of what a camera offers, grouped by pixel
    format: "UYVY 640x480, 1280x720; Y8 640x480"."""
    groups: dict[str, list[str]] = {}
    for f in formats:
        sizes = groups.setdefault(f.pixel_format, [])
        size = f"{f.width}x{f.height}"
        if size not in sizes:
            sizes.append(size)
    return "; ".join(f"{code} {', '.join(sizes)}" for code, sizes in groups.items()) or "nothing"
