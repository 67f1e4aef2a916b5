"""A camera described in JSON, checked and turned into plain records.

    {"vendorId": "1209", "productId": "C0A1",
     "manufacturer": "...", "product": "...", "serial": "...",
     "formats": [{"format": "YUY2", "frames": [{"width": 320, "height": 240,
                                                "fps": [30, 15]}]}, ...],
     "default": {"format": 0, "frame": 0},
     "pictures": 4, "noise": 255,
     "controls": {"brightness": {"min": -64, "max": 64, "res": 1,
                                 "default": 0}, ...}}

Formats: YUY2, UYVY, Y800 (uncompressed), MJPEG, H264 (listed only). The
first rate of each frame is its default. "noise" is the loudest noise in
the JPEG pictures (pictures.jpeg_pictures). Control names are those of
controls.CONTROLS.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from pathlib import Path

UNCOMPRESSED = {"YUY2": 2, "UYVY": 2, "Y800": 1}  # bytes per pixel
COMPRESSED = ("MJPEG", "H264")


@dataclass
class Frame:
    index: int  # bFrameIndex, from 1
    width: int
    height: int
    fps: list[int]

    @property
    def intervals(self) -> list[int]:
        """Frame intervals in 100 ns units, the default first."""
        return [10_000_000 // rate for rate in self.fps]


@dataclass
class Format:
    index: int  # bFormatIndex, from 1
    name: str
    frames: list[Frame]

    @property
    def compressed(self) -> bool:
        return self.name in COMPRESSED

    def frame_size(self, frame: Frame, pictures: list[bytes] | None = None) -> int:
        """dwMaxVideoFrameBufferSize: exact for raw formats, the largest
        picture with room for its stamp for MJPEG."""
        if not self.compressed:
            return frame.width * frame.height * UNCOMPRESSED[self.name]
        largest = max((len(p) for p in pictures or []), default=0)
        return max(largest * 2, frame.width * frame.height // 2)


@dataclass
class Camera:
    vendor_id: int
    product_id: int
    manufacturer: str
    product: str
    serial: str
    formats: list[Format]
    default_format: int  # list positions
    default_frame: int
    pictures: int
    noise: int = 255
    controls: dict[str, dict] = field(default_factory=dict)


def _hex16(text: str, what: str) -> int:
    value = int(text, 16)
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"{what} {text!r} is not a 16-bit hex number")
    return value


def load(source: str | Path) -> Camera:
    """A camera from a JSON file path or the JSON text itself."""
    text = str(source)
    data = json.loads(text if text.lstrip().startswith("{") else Path(text).read_text())
    formats = []
    for position, entry in enumerate(data["formats"], start=1):
        name = entry["format"]
        if name not in UNCOMPRESSED and name not in COMPRESSED:
            raise ValueError(f"unknown format {name!r}")
        frames = [Frame(i, f["width"], f["height"], list(f["fps"]))
                  for i, f in enumerate(entry["frames"], start=1)]
        if not frames or any(not f.fps for f in frames):
            raise ValueError(f"format {name} needs frames with rates")
        formats.append(Format(position, name, frames))
    default = data.get("default", {"format": 0, "frame": 0})
    from .controls import CONTROLS  # the names a description may use

    controls = data.get("controls", {})
    unknown = set(controls) - set(CONTROLS)
    if unknown:
        raise ValueError(f"unknown controls {sorted(unknown)}")
    return Camera(
        vendor_id=_hex16(data["vendorId"], "vendorId"),
        product_id=_hex16(data["productId"], "productId"),
        manufacturer=data.get("manufacturer", "Lumora"),
        product=data.get("product", "Emulated Camera"),
        serial=data.get("serial", "0001"),
        formats=formats,
        default_format=default["format"],
        default_frame=default["frame"],
        pictures=int(data.get("pictures", 4)),
        noise=int(data.get("noise", 255)),
        controls=controls,
    )
