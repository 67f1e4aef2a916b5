"""Frame contents, made before a stream starts, and the stamp on each frame.

Every frame carries a 16-byte stamp: magic, frame counter, picture index and
the CRC-32 of the picture's bytes the stamp does not cover. Raw frames carry
it in their first 16 bytes; JPEG frames in a comment segment right after the
start-of-image marker, where decoders skip it. A test checks a frame byte for
byte with verify_raw/verify_jpeg, or rebuilds the picture with the same
functions and compares.
"""

from __future__ import annotations

import struct
import zlib

MAGIC = b"UVCE"
STAMP = struct.Struct("<4sIII")
_SOI = b"\xff\xd8"
_COM = b"\xff\xfe"


def raw_picture(width: int, height: int, bytes_per_pixel: int, index: int) -> bytes:
    """A diagonal ramp, shifted per picture index."""
    row_length = width * bytes_per_pixel
    ramp = bytes(range(256)) * (row_length // 256 + 2)
    rows = []
    for y in range(height):
        start = (y * 3 + index * 37) % 256
        rows.append(ramp[start:start + row_length])
    return b"".join(rows)


def raw_stamp(picture: bytes, counter: int, index: int, crc: int | None = None) -> bytes:
    if crc is None:
        crc = zlib.crc32(memoryview(picture)[STAMP.size:])
    return STAMP.pack(MAGIC, counter & 0xFFFFFFFF, index, crc)


def verify_raw(frame: bytes) -> tuple[int, int]:
    """(counter, picture index) of a whole raw frame; AssertionError when
    the stamp or the checksum is wrong."""
    magic, counter, index, crc = STAMP.unpack_from(frame)
    assert magic == MAGIC, f"no stamp at the start of the frame: {bytes(frame[:16])!r}"
    assert zlib.crc32(memoryview(frame)[STAMP.size:]) == crc, f"frame {counter}: checksum"
    return counter, index


def jpeg_pictures(width: int, height: int, count: int, loudest: int = 255) -> list[bytes]:
    """`count` JPEG pictures of different content, and so different length:
    two ramps and a noise plane that grows louder from picture to picture,
    up to `loudest` (a low one keeps big pictures at a webcam's size).
    Chroma at half the width, as webcams send MJPG."""
    import numpy
    import simplejpeg

    pictures = []
    across = numpy.linspace(0, 255, width, dtype=numpy.uint8)[numpy.newaxis, :]
    down = numpy.linspace(0, 255, height, dtype=numpy.uint8)[:, numpy.newaxis]
    for index in range(count):
        noise = numpy.random.default_rng(index).integers(0, 256, (height, width), numpy.uint16)
        amplitude = min(16, loudest) + index * max(0, loudest - 16) // max(1, count - 1)
        image = numpy.empty((height, width, 3), numpy.uint8)
        image[:, :, 0] = across
        image[:, :, 1] = (noise * amplitude // 255).astype(numpy.uint8)
        image[:, :, 2] = down
        pictures.append(simplejpeg.encode_jpeg(image, quality=80, colorspace="RGB", colorsubsampling="422"))
    return pictures


def jpeg_frame(picture: bytes, counter: int, index: int) -> bytes:
    stamp = STAMP.pack(MAGIC, counter & 0xFFFFFFFF, index, zlib.crc32(picture))
    return _SOI + _COM + struct.pack(">H", 2 + len(stamp)) + stamp + picture[2:]


def verify_jpeg(frame: bytes) -> tuple[int, int]:
    """(counter, picture index) of a whole JPEG frame; AssertionError when
    the stamp or the checksum is wrong."""
    frame = bytes(frame)
    assert frame[:4] == _SOI + _COM, f"no stamp segment: {frame[:8]!r}"
    length = struct.unpack_from(">H", frame, 4)[0]
    magic, counter, index, crc = STAMP.unpack_from(frame, 6)
    assert magic == MAGIC and length == 2 + STAMP.size, "stamp segment"
    picture = _SOI + frame[4 + length:]
    assert zlib.crc32(picture) == crc, f"frame {counter}: checksum"
    return counter, index


def stamped_length(picture: bytes) -> int:
    """The length of `picture` sent as a frame."""
    return len(picture) + 4 + STAMP.size
