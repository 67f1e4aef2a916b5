"""Frame formats: the native modes a camera offers (pixel format, size and
exact frame rate) and how to name them."""

from __future__ import annotations

import functools
from dataclasses import asdict, dataclass, field
from typing import Any, Protocol

import lumora


@functools.lru_cache(maxsize=64)
def is_compressed(pixel_format: str) -> bool:
    """Whether frames of `pixel_format` are a coded stream whose frames vary
    in length, as the module's pixel-format table says; False for a format
    it does not know."""
    try:
        return lumora.Cam.pixelFormat(pixel_format).compressed
    except ValueError:
        return False


@dataclass(frozen=True)
class Format:
    """One native mode: pixel format code ("YUY2", "MJPG", "NV12", "Y8",
    ...), size in pixels and frames per second as a float (7.5 stays 7.5;
    0.0 when the camera gives no rate). `rate` is the exact rate as
    (numerator, denominator), e.g. (30000, 1001) for 29.97; None when
    unknown. Equality looks at `fps`, not at how the fraction is written."""

    pixel_format: str
    width: int
    height: int
    fps: float = 0.0
    rate: tuple[int, int] | None = field(default=None, compare=False)

    @classmethod
    def from_native(cls, native: lumora.Cam.NativeFormat) -> Format:
        """The kit's view of a `lumora.Cam.NativeFormat`."""
        numerator, denominator = native.rateNumerator, native.rateDenominator
        if numerator == 0 or denominator == 0:
            return cls(native.pixelFormat, native.width, native.height)
        return cls(native.pixelFormat, native.width, native.height, numerator / denominator, (numerator, denominator))

    @property
    def size(self) -> tuple[int, int]:
        return (self.width, self.height)

    @property
    def fps_text(self) -> str:
        """The rate as people write it: "30", "7.5", "29.97"; "?" when unknown."""
        return rate_text(self.fps)

    def __str__(self) -> str:
        rate = f" at {self.fps_text} fps" if self.fps else ""
        return f"{self.pixel_format or '(pixel format unknown)'} {self.width}x{self.height}{rate}"

    def to_dict(self) -> dict[str, Any]:
        data = asdict(self)
        data["rate"] = list(self.rate) if self.rate else None
        return data


class HasModes(Protocol):
    """A camera whose mode can be read and changed: a `Camera` or a group's camera."""

    @property
    def format(self) -> Format: ...

    def set_format(self, width: int, height: int, pixel_format: str, fps: float | None = None) -> Format: ...


@dataclass(frozen=True)
class ModeRequest:
    """A mode asked for in parts, as `--size`, `--format` and `--fps` give
    it: each part left out is the camera's current one, and a rate left out
    the highest the camera offers for the rest."""

    size: tuple[int, int] | None = None
    pixel_format: str | None = None
    fps: float | None = None

    def apply(self, camera: HasModes) -> Format:
        """Sets the mode on `camera` (FormatError when it offers none such)
        and returns it; asking for nothing leaves the camera as it is."""
        current = camera.format
        if self.size is None and self.pixel_format is None and self.fps is None:
            return current
        width, height = self.size or current.size
        return camera.set_format(width, height, self.pixel_format or current.pixel_format, self.fps)


def rate_text(fps: float) -> str:
    """A frame rate with up to three decimals and no trailing zeros."""
    if not fps:
        return "?"
    return f"{fps:.3f}".rstrip("0").rstrip(".")


def pixel_format_code(text: str) -> str:
    """The module's pixel-format text (a code padded with NUL characters)
    as the bare code."""
    return text.split("\0", 1)[0]


# What people call a format besides its FourCC and V4L2's name.
_ALIASES = {"MJPEG": "MJPG", "JPEG": "MJPG"}


def canonical_pixel_format(text: str) -> str:
    """The FourCC text lumora names a pixel format by, from any spelling a
    user may know it by: case does not matter, V4L2's names (YUYV, GREY,
    YU12) name the same formats (YUY2, Y8, I420), and MJPEG and JPEG name
    MJPG. Unknown texts come back upper-cased."""
    wanted = text.strip().upper()
    wanted = _ALIASES.get(wanted, wanted)
    for known in lumora.Cam.pixelFormats():
        if wanted == known.fourcc.upper() or (known.v4l2Code and wanted == _fourcc_text(known.v4l2Code)):
            return known.fourcc
    return wanted


def _fourcc_text(code: int) -> str:
    return code.to_bytes(4, "little").decode("latin-1").rstrip(" ").upper()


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
    format and size: "YUY2 640x480 at 30/15 fps, 1920x1080 at 5 fps; MJPG
    1920x1080 at 30 fps"."""
    groups: dict[str, dict[str, list[str]]] = {}
    for f in formats:
        rates = groups.setdefault(f.pixel_format, {}).setdefault(f"{f.width}x{f.height}", [])
        if f.fps and f.fps_text not in rates:
            rates.append(f.fps_text)
    parts = []
    for code, sizes in groups.items():
        described = [f"{size} at {'/'.join(rates)} fps" if rates else size for size, rates in sizes.items()]
        parts.append(f"{code} {', '.join(described)}")
    return "; ".join(parts) or "nothing"
