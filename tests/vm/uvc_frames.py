"""What the emulated cameras should send, and reading frames to check it."""

from __future__ import annotations

import time

import pytest

from uvcemu import pictures
from uvcemu.description import UNCOMPRESSED

FRAME_DEADLINE_S = 30.0
# The code table's texts in its order, with the emulator's format names.
TABLE = ["MJPG", "UYVY", "YVYU", "YUY2", "Y8", "Y16", "H264"]
TEXT = {"MJPEG": "MJPG", "UYVY": "UYVY", "YUY2": "YUY2", "Y800": "Y8", "H264": "H264"}
EMULATOR_NAME = {text: name for name, text in TEXT.items()}


def listed_modes(description: dict) -> list[tuple[str, int, int, int]]:
    """(text, width, height, fps) in the order lumora lists them: table
    order, then the camera's sizes, the fastest rate first."""
    modes = []
    for fmt in sorted(description["formats"], key=lambda f: TABLE.index(TEXT[f["format"]])):
        for frame in fmt["frames"]:
            for fps in sorted(frame["fps"], reverse=True):
                modes.append((TEXT[fmt["format"]], frame["width"], frame["height"], fps))
    return modes


def has_pixels(camera) -> bool:
    return hasattr(camera, "readFrame")


def frames(camera, count: int) -> list[tuple[tuple, bytes | None]]:
    """`count` successful frames as (getframe-style tuple, pixel bytes or None
    when this lumora cannot hand pixels over)."""
    got = []
    deadline = time.monotonic() + FRAME_DEADLINE_S
    while len(got) < count:
        if time.monotonic() > deadline:
            pytest.fail(f"only {len(got)} of {count} frames arrived")
        if has_pixels(camera):
            frame = camera.readFrame(timeoutMs=1000)
            if frame is not None:
                got.append(((frame.width, frame.height, frame.pixelFormat, frame.size, 1),
                            bytes(memoryview(frame))))
        else:
            frame = camera.getframe()
            if frame[4] == 1:
                got.append((frame, None))
    return got


def check_raw(data: bytes, name: str, width: int, height: int) -> int:
    """The frame's counter, after checking every byte against the picture
    the emulator made."""
    counter, index = pictures.verify_raw(data)
    picture = pictures.raw_picture(width, height, UNCOMPRESSED[name], index)
    assert data[pictures.STAMP.size:] == picture[pictures.STAMP.size:], f"frame {counter}"
    return counter
