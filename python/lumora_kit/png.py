"""A small PNG writer for grey and RGB uint8 arrays, so saving a frame needs
no imaging library."""

from __future__ import annotations

import os
import struct
import zlib
from typing import Any

import numpy as np
import numpy.typing as npt

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COLOUR_TYPES = {1: 0, 3: 2}  # channels: PNG colour type (grey, RGB)
# Fast compression: frames are written while the camera streams.
_COMPRESSION_LEVEL = 3


def encode_png(image: npt.NDArray[Any]) -> bytes:
    """`image`, (height, width) grey or (height, width, 3) RGB uint8, as PNG bytes."""
    if image.dtype != np.uint8 or image.ndim not in (2, 3) or (image.ndim == 3 and image.shape[2] not in _COLOUR_TYPES):
        raise ValueError(f"PNG needs (h, w) or (h, w, 3) uint8, not {image.shape} {image.dtype}")
    height, width = image.shape[:2]
    channels = 1 if image.ndim == 2 else image.shape[2]
    rows = np.ascontiguousarray(image).reshape(height, width * channels)
    # Each row starts with its filter type, 0 (none).
    raw = np.zeros((height, width * channels + 1), dtype=np.uint8)
    raw[:, 1:] = rows
    header = struct.pack(">IIBBBBB", width, height, 8, _COLOUR_TYPES[channels], 0, 0, 0)
    return b"".join(
        (
            _SIGNATURE,
            _chunk(b"IHDR", header),
            _chunk(b"IDAT", zlib.compress(raw.tobytes(), _COMPRESSION_LEVEL)),
            _chunk(b"IEND", b""),
        )
    )


def write_png(path: str | os.PathLike[str], image: npt.NDArray[Any]) -> None:
    with open(path, "wb") as out:
        out.write(encode_png(image))


def _chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
