"""Two emulated UVC cameras under uvcvideo at once, through a CameraGroup:
both stream, one is unplugged while the other goes on."""

from __future__ import annotations

import time

import pytest

import lumora_kit
from conftest import DESK, MJPEG

DEADLINE_S = 60.0  # generous: the emulated machine is slow


def test_both_stream_and_an_unplugged_one_fails_alone(both_plugged):
    uvc = both_plugged
    with lumora_kit.CameraGroup([DESK, MJPEG]) as group:
        sets = [group.read(DEADLINE_S) for _ in range(5)]
        assert {f.pixel_format for s in sets for f in s[1:]} == {"MJPG"}
        assert all(s[0].pixel_format != "MJPG" and s[0].image.ndim >= 2 for s in sets)
        # Matched by uvcvideo's buffer times (CLOCK_MONOTONIC), taken before the frames arrived.
        assert all(f.time_source == "device" and f.timestamp <= f.arrival for s in sets for f in s)
        uvc.unplug(MJPEG)
        with pytest.raises(lumora_kit.CameraDisconnectedError, match="Emulated MJPEG Camera") as caught:
            deadline = time.monotonic() + DEADLINE_S
            while time.monotonic() < deadline:
                group.read(DEADLINE_S)
        assert caught.value.camera is group[MJPEG]
        before = group[DESK].read(DEADLINE_S).sequence
        assert group[DESK].read(DEADLINE_S).sequence > before  # the desk camera goes on
        group.remove(group[MJPEG])
        assert len(group.read(DEADLINE_S)) == 1
