"""JPEGs as RTP/JPEG (RFC 2435) carries them: baseline, 8-bit, three
components, the luma at twice the chroma's width (4:2:2) or width and
height (4:2:0). GStreamer's payloader drops any other JPEG without a word,
so a camera whose MJPG is 4:4:4, grey or progressive would leave its clients
waiting for frames that never come: such frames are re-encoded at 4:2:0
(libjpeg-turbo) instead, and a camera that sends them is told of once."""

from __future__ import annotations

import struct

import numpy as np

from ..convert import to_jpeg
from ..errors import ConversionError

# Start-of-frame markers; 0xC4, 0xC8 and 0xCC in the range are not.
_FRAME_HEADERS = frozenset(range(0xC0, 0xD0)) - {0xC4, 0xC8, 0xCC}
_BASELINE = 0xC0
_START_OF_SCAN = 0xDA
# Markers without a length: TEM and the restart markers.
_STANDALONE = frozenset({0x01, *range(0xD0, 0xD8)})
_SAMPLING = {0x21: "4:2:2", 0x22: "4:2:0"}
_CHROMA = 0x11
# Re-encoded frames keep most of what the camera sent.
_QUALITY = 90


BROKEN = "broken"


def problem(jpeg: bytes) -> str | None:
    """What kind of JPEG `jpeg` is if RTP/JPEG cannot carry it as it is
    ("4:4:4", "greyscale", "progressive", ..., BROKEN), None when it can."""
    if jpeg[:2] != b"\xff\xd8":
        return BROKEN
    position = 2
    while position + 4 <= len(jpeg):
        if jpeg[position] != 0xFF:
            return BROKEN
        marker = jpeg[position + 1]
        if marker == 0xFF:  # fill byte
            position += 1
            continue
        if marker in _STANDALONE:
            position += 2
            continue
        if marker == _START_OF_SCAN:
            return BROKEN
        (length,) = struct.unpack_from(">H", jpeg, position + 2)
        if marker in _FRAME_HEADERS:
            return _frame_problem(marker, jpeg[position + 4 : position + 2 + length])
        position += 2 + length
    return BROKEN


def _frame_problem(marker: int, header: bytes) -> str | None:
    if marker != _BASELINE:
        return "progressive" if marker in (0xC2, 0xC6, 0xCA, 0xCE) else "extended, lossless or arithmetic-coded"
    if len(header) < 6:
        return BROKEN
    precision, _height, _width, count = struct.unpack_from(">BHHB", header)
    if precision != 8:
        return f"{precision}-bit"
    if count != 3:
        return "greyscale" if count == 1 else f"of {count} components"
    if len(header) < 6 + 3 * count:
        return BROKEN
    # (id, sampling) of each component, in id order as the payloader takes them.
    components = sorted(struct.unpack_from(">BB", header, 6 + 3 * i) for i in range(count))
    luma, *chroma = (sampling for _id, sampling in components)
    if luma not in _SAMPLING or any(c != _CHROMA for c in chroma):
        return "4:4:4" if luma == _CHROMA and all(c == _CHROMA for c in chroma) else "unusually sampled"
    return None


def reencoded(jpeg: bytes) -> bytes | None:
    """`jpeg` as a baseline 4:2:0 JPEG; None when it does not decode."""
    try:
        return to_jpeg(np.frombuffer(jpeg, np.uint8), "MJPG", quality=_QUALITY)
    except ConversionError:
        return None
