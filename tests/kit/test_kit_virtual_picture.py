"""A virtual camera's controls change its picture, in every format that has
one: brightness, gain and exposure move the mean luma, contrast the spread,
white balance the colour balance, each the same way over its whole range;
zoom crops about the centre; the automatic modes bring the picture to mid-grey
and to neutral within a few frames."""

from __future__ import annotations

from typing import Any

import numpy as np
import pytest

from kit_support import camera
from lumora_kit import Camera

FORMATS = ["YUY2", "UYVY", "NV12", "Y8", "MJPG"]
WIDTH, HEIGHT = 64, 48
# Frames let pass after a change before measuring: those the engine had
# asked for before it may show the picture before the change.
SETTLE_FRAMES = 3
FEW_FRAMES = 12

CONTROLS: dict[str, dict[str, Any]] = {
    "brightness": {"name": "brightness", "min": 0, "max": 255, "default": 128},
    "contrast": {"name": "contrast", "min": 0, "max": 255, "default": 128},
    "gain": {"name": "gain", "min": 0, "max": 100, "default": 50},
    "exposure": {"name": "exposure", "min": -11, "max": -2, "default": -6, "autoCapable": True},
    "white_balance": {"name": "white_balance", "min": 2800, "max": 6500, "step": 10, "default": 4600,
                      "autoCapable": True},
    "zoom": {"name": "zoom", "min": 100, "max": 400, "default": 100},
}  # fmt: skip


# Measured above the box that moves from frame to frame (and below the
# stamp's first row), so that every frame of one look measures the same.
ROWS = slice(1, HEIGHT // 2)


def luma(frame) -> float:
    return float(frame.to_grey()[ROWS].mean())


def spread(frame) -> float:
    return float(frame.to_grey()[ROWS].std())


def warmth(frame) -> float:
    rgb = frame.to_rgb()[ROWS].astype(np.int32)
    return float((rgb[..., 0] - rgb[..., 2]).mean())


MEASURES = {"brightness": luma, "gain": luma, "exposure": luma, "contrast": spread, "white_balance": warmth}


def describe_one(describe, pixel_format: str, *controls: dict[str, Any]) -> None:
    describe(camera("Picture", [{"pixelFormat": pixel_format, "width": WIDTH, "height": HEIGHT}], list(controls)))


def settled(cam: Camera):
    for _ in range(SETTLE_FRAMES):
        cam.read(5.0)
    return cam.read(5.0)


# A grey picture has no colour balance.
SWEEPS = [(f, c) for f in FORMATS for c in MEASURES if (f, c) != ("Y8", "white_balance")]


@pytest.mark.parametrize("pixel_format, control", SWEEPS)
def test_a_control_moves_the_picture_the_same_way_over_its_range(describe, pixel_format, control):
    described = CONTROLS[control]
    describe_one(describe, pixel_format, described)
    measure = MEASURES[control]
    values = [described["min"], (described["min"] + described["default"]) // 2, described["default"],
              described["max"]]  # fmt: skip
    step = described.get("step", 1)
    measured = []
    with Camera(0) as cam:
        for value in values:
            cam.controls[control] = value - (value - described["min"]) % step
            measured.append(measure(settled(cam)))
    assert all(later > earlier + 1 for earlier, later in zip(measured, measured[1:])), measured


@pytest.mark.parametrize("pixel_format", FORMATS)
def test_zoom_crops_about_the_centre(describe, pixel_format):
    describe_one(describe, pixel_format, CONTROLS["zoom"])
    with Camera(0) as cam:
        whole = settled(cam).to_rgb().astype(int)
        cam.controls["zoom"] = 400  # four times
        zoomed = settled(cam).to_rgb().astype(int)
    row = HEIGHT // 4  # above the moving box
    # The zoomed picture's edges are the whole picture's at 3/8 and 5/8.
    assert np.abs(zoomed[row, 2] - whole[row, WIDTH * 3 // 8 + 2]).max() <= 8
    assert np.abs(zoomed[row, WIDTH - 3] - whole[row, WIDTH * 5 // 8 - 2]).max() <= 8
    assert np.abs(zoomed[row, 2] - whole[row, 2]).max() > 30  # not the whole picture's edge


@pytest.mark.parametrize("start", [-11, -2], ids=["dark", "bright"])
@pytest.mark.parametrize("pixel_format", FORMATS)
def test_auto_exposure_brings_the_picture_to_mid_grey(describe, pixel_format, start):
    describe_one(describe, pixel_format, {**CONTROLS["exposure"], "value": start})
    with Camera(0) as cam:
        first = luma(settled(cam))
        assert not 95 < first < 140
        cam.controls.set_auto("exposure", True)
        frames = [luma(cam.read(5.0)) for _ in range(FEW_FRAMES)]
        assert 95 < frames[-1] < 140, frames
        assert cam.controls["exposure"].value == start  # kept for manual mode
        cam.controls.set_auto("exposure", False)
        assert abs(luma(settled(cam)) - first) < 3


@pytest.mark.parametrize("pixel_format", ["YUY2", "NV12", "MJPG"])
def test_auto_white_balance_neutralises_the_tint(describe, pixel_format):
    describe_one(describe, pixel_format, {**CONTROLS["white_balance"], "value": 2800})
    with Camera(0) as cam:
        tinted = warmth(settled(cam))
        cam.controls["white_balance"] = 4600
        neutral = warmth(settled(cam))
        cam.controls["white_balance"] = 2800
        assert tinted < neutral - 10
        cam.controls.set_auto("white_balance", True)
        for _ in range(FEW_FRAMES):
            cam.read(5.0)
        assert abs(warmth(cam.read(5.0)) - neutral) < 1.5
        assert cam.controls["white_balance"].value == 2800  # kept for manual mode
