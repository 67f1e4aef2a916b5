"""What one control read or write costs the device, way by way: ioctls per
call on this thread (counted by strace between control_ways.py's markers),
on the emulated UVC camera under uvcvideo and on vivid, and the UVC
requests that reach the emulated camera for each write."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
OPS = 6
# (way, ioctls per call at most): a read is one VIDIOC_G_EXT_CTRLS, a write
# one VIDIOC_S_EXT_CTRLS (brightness has no automatic partner); focus's
# partner is known from its events, so a write is one, two when autofocus
# must go off first (the switch, the value); a mode switch of setUVCControl
# reads the control (its read-back) and writes the partner.
BRIGHTNESS_WAYS = {
    "raw": {"raw.get": 1, "raw.set": 1},
    "module": {"getUVCControl": 1, "setUVCControl": 1, "getControl": 1, "setControl": 1},
    "kit": {"kit.get": 1, "kit.set": 1},
}
FOCUS_WAYS = {
    "module": {"setControl.focus": 1, "setControl.focus.switch": 2, "setUVCControl.mode": 2},
    "kit": {"kit.set.focus": 1, "kit.set.focus.switch": 2},
}

MARKER = re.compile(r'^(\d+)\s+.*"/lumora-marker/([^/]+)/(begin|end)"')
IOCTL = re.compile(r"^(\d+)\s+ioctl\(")


def ioctls_per_call(node: str, family: str, focus: bool = False) -> dict[str, list[int]]:
    """Each way's ioctls per call, on the calling thread, call by call."""
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    env = {**os.environ, "LUMORA_WAYS_FOCUS": "1" if focus else "0"}
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        traced = subprocess.run(
            ["strace", "-f", "-qq", "-e", "trace=ioctl,newfstatat", "-o", log.name,
             sys.executable, str(HERE / "control_ways.py"), node, family, str(OPS)],
            capture_output=True, text=True, timeout=600, env=env)
        assert traced.returncode == 0, traced.stderr[-3000:]
        lines = log.read().splitlines()
    counts: dict[str, list[int]] = defaultdict(list)
    inside: tuple[str, str] | None = None  # (thread, way)
    count = 0
    for line in lines:
        found = MARKER.match(line)
        if found:
            thread, way, where = found.groups()
            if where == "begin":
                inside, count = (thread, way), 0
            elif inside == (thread, way):
                counts[way].append(count)
                inside = None
            continue
        ioctl = IOCTL.match(line)
        if ioctl and inside is not None and ioctl.group(1) == inside[0]:
            count += 1
    return counts


def check(counts: dict[str, list[int]], expected: dict[str, int]) -> None:
    assert set(counts) == set(expected)
    for way, most in expected.items():
        assert len(counts[way]) == OPS, way
        assert max(counts[way]) <= most, (way, counts[way])


@pytest.mark.parametrize("family", sorted(BRIGHTNESS_WAYS))
def test_uvc_brightness_costs_one_ioctl_a_call(uvc, family):
    check(ioctls_per_call(uvc.node(0), family), BRIGHTNESS_WAYS[family])


@pytest.mark.parametrize("family", sorted(FOCUS_WAYS))
def test_uvc_focus_writes_look_at_autofocus_only_when_they_must(uvc, family):
    counts = ioctls_per_call(uvc.node(0), family, focus=True)
    check({way: counts[way] for way in FOCUS_WAYS[family]}, FOCUS_WAYS[family])


@pytest.mark.parametrize("family", sorted(BRIGHTNESS_WAYS))
def test_vivid_brightness_costs_one_ioctl_a_call(vivid_at_test_rate, family):
    check(ioctls_per_call("/dev/video0", family), BRIGHTNESS_WAYS[family])


# Writes per way in one control_ways.py run: a warm-up and OPS calls each.
WRITE_WAYS = {"raw": ["raw.set"], "module": ["setUVCControl", "setControl"], "kit": ["kit.set"]}


@pytest.mark.parametrize("family", sorted(WRITE_WAYS))
def test_each_write_is_one_uvc_request_though_brightness_auto_updates(uvc, family):
    """The desk camera says its brightness changes by itself, so uvcvideo
    asks the camera at every read of it: a write that read it would cost a
    GET_CUR. Each write is one SET_CUR and nothing else."""
    uvc.writes(0)
    uvc.reads(0)
    counts = ioctls_per_call(uvc.node(0), family)
    writes = [w for w in uvc.writes(0) if w["control"] == "brightness"]
    reads = [r for r in uvc.reads(0) if r == "brightness"]
    written = len(WRITE_WAYS[family]) * (OPS + 1)
    assert len(writes) == written
    # Only the family's reads ask (one GET_CUR each, auto-update).
    read_calls = sum(len(v) + 1 for way, v in counts.items() if way not in WRITE_WAYS[family])
    assert len(reads) <= read_calls
