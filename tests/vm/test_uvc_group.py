"""Two emulated UVC cameras under uvcvideo at once, through a CameraGroup:
both stream, one is unplugged while the other goes on; both recorded."""

from __future__ import annotations

import json
import time

import av
import pytest

import lumora_kit

DESK, MJPEG = 0, 1
DEADLINE_S = 60.0  # generous: the emulated machine is slow


@pytest.fixture
def both_plugged(uvc):
    yield uvc
    if not uvc.state(MJPEG)["plugged"]:
        uvc.plug(MJPEG)


def test_both_stream_and_an_unplugged_one_fails_alone(both_plugged):
    uvc = both_plugged
    with lumora_kit.CameraGroup([DESK, MJPEG]) as group:
        sets = [group.read(DEADLINE_S) for _ in range(5)]
        assert {f.pixel_format for s in sets for f in s[1:]} == {"MJPG"}
        assert all(s[0].pixel_format != "MJPG" and s[0].image.ndim >= 2 for s in sets)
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


def test_both_recorded_to_playable_files(both_plugged, tmp_path):
    summary = lumora_kit.record([DESK, MJPEG], tmp_path, count=10, timeout=DEADLINE_S)
    assert summary.ok, [r.describe() for r in summary.recordings]
    for recording in summary.recordings:
        lines = [json.loads(line) for line in open(recording.sidecar)]
        with av.open(recording.path) as container:
            frames = list(container.decode(video=0))
        assert len(frames) == len(lines) == 10
        assert [f.pts for f in frames] == [line["pts_ms"] for line in lines]
        assert (frames[0].width, frames[0].height) == (recording.width, recording.height)
