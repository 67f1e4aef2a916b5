"""Checks frames of the virtual cameras in Python: each carries a stamp
(platform/virtual/pattern.h) that tells a whole frame from a torn one."""

from __future__ import annotations

import struct

# The stamp: header, body, trailer.
_MAGIC = b"LMVF"
_HEADER = struct.Struct("<4sIQIIQ")
_TRAILER = struct.Struct("<Q")
# An MJPG frame is a JPEG whose stamp sits in two comment segments: the
# header's after the start-of-image marker, the trailer's before the end.
_JPEG_START = b"\xff\xd8\xff\xfe"
_JPEG_HEADER_OFFSET = 6
_JPEG_TAIL = 14  # the trailer's segment head, the trailer, the end marker
_FNV_OFFSET_BASIS = 0xCBF29CE484222325
_FNV_PRIME = 0x100000001B3
_MASK64 = (1 << 64) - 1


def stamp_counter(data: bytes) -> int:
    """The frame counter of a whole, untorn virtual-camera frame; fails otherwise."""
    if data.startswith(_JPEG_START):
        header, trailer, body_end = _JPEG_HEADER_OFFSET, len(data) - 10, len(data) - _JPEG_TAIL
    else:
        header, trailer, body_end = 0, len(data) - _TRAILER.size, len(data) - _TRAILER.size
    magic, _slot, counter, length, _zero, checksum = _HEADER.unpack_from(data, header)
    assert magic == _MAGIC
    assert length == len(data)
    assert _TRAILER.unpack_from(data, trailer)[0] == counter
    body = data[header + _HEADER.size : body_end]
    words = len(body) // 8
    value = _FNV_OFFSET_BASIS
    for word in struct.unpack_from(f"<{words}Q", body):
        value = ((value ^ word) * _FNV_PRIME) & _MASK64
    for byte in body[words * 8 :]:
        value = ((value ^ byte) * _FNV_PRIME) & _MASK64
    assert value == checksum
    return counter




def stamp_slot(data: bytes) -> int:
    """The slot (of the four rendered pictures) a virtual-camera frame came from."""
    header = _JPEG_HEADER_OFFSET if data.startswith(_JPEG_START) else 0
    return int(_HEADER.unpack_from(data, header)[1])
