"""`lumora formats` and `lumora controls` agree with what v4l2-ctl says about
the same vivid node."""

from __future__ import annotations

import json
import re
import subprocess
import sys

from conftest import v4l2_ctl
from test_vivid import driver_modes

# The kit's control names and vivid's, for the controls both know.
V4L2_NAMES = {"brightness": "brightness", "contrast": "contrast", "saturation": "saturation",
              "hue": "hue", "gain": "gain"}  # fmt: skip


def lumora_json(*args: str) -> dict:
    result = subprocess.run(
        [sys.executable, "-m", "lumora_kit", "--json", *args], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def v4l2_controls() -> dict[str, dict[str, int]]:
    """name: {min, max, step, default, value} of every integer control v4l2-ctl lists."""
    controls = {}
    for line in v4l2_ctl("--list-ctrls").splitlines():
        if m := re.match(r"\s*(\w+) 0x[0-9a-f]+ \((int|bool|menu)\)\s*:(.*)", line):
            fields = dict(re.findall(r"(\w+)=(-?\d+)", m.group(3)))
            controls[m.group(1)] = {k: int(v) for k, v in fields.items()}
    return controls


def test_formats_agree_with_v4l2_ctl(vivid_at_test_rate):
    listed = lumora_json("formats", "0")["formats"]
    assert sorted((f["pixel_format"], f["width"], f["height"], round(f["fps"], 3)) for f in listed) == sorted(
        driver_modes()
    )


def test_controls_agree_with_v4l2_ctl(vivid_at_test_rate):
    listed = {c["name"]: c for c in lumora_json("controls", "0")["controls"]}
    driver = v4l2_controls()
    assert set(listed) == set(V4L2_NAMES)
    for name, v4l2_name in V4L2_NAMES.items():
        ours, theirs = listed[name], driver[v4l2_name]
        assert (ours["min"], ours["max"], ours["step"], ours["default"]) == (
            theirs["min"], theirs["max"], theirs["step"], theirs["default"]
        ), name  # fmt: skip
        if not ours["automatic"]:  # an automatic control's value moves on its own (vivid's gain)
            assert ours["value"] == theirs["value"], name
