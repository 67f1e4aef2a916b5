"""Checks frames of the virtual cameras in Python: each carries a stamp
(platform/virtual/pattern.h) that tells a whole frame from a torn one."""

from __future__ import annotations

import struct

# The stamp: header, body, trailer.
_MAGIC = b"LMVF"
_HEADER = struct.Struct("<4sIQIIQ")
_TRAILER = struct.Struct("<Q")
_FNV_OFFSET_BASIS = 0xCBF29CE484222325
_FNV_PRIME = 0x100000001B3
_MASK64 = (1 << 64) - 1


def stamp_counter(data: bytes) -> int:
    """The frame counter of a whole, untorn virtual-camera frame; fails otherwise."""
    magic, _slot, counter, length, _zero, checksum = _HEADER.unpack_from(data)
    assert magic == _MAGIC
    assert length == len(data)
    assert _TRAILER.unpack_from(data, len(data) - _TRAILER.size)[0] == counter
    body = data[_HEADER.size : len(data) - _TRAILER.size]
    words = len(body) // 8
    value = _FNV_OFFSET_BASIS
    for word in struct.unpack_from(f"<{words}Q", body):
        value = ((value ^ word) * _FNV_PRIME) & _MASK64
    for byte in body[words * 8 :]:
        value = ((value ^ byte) * _FNV_PRIME) & _MASK64
    assert value == checksum
    return counter


