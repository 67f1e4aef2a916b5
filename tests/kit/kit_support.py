"""Helpers for the kit's tests: virtual camera descriptions."""

from __future__ import annotations

import uuid
from typing import Any

COLOUR_FORMATS = [
    {"pixelFormat": "YUY2", "width": 64, "height": 48},
    {"pixelFormat": "UYVY", "width": 64, "height": 48},
    {"pixelFormat": "UYVY", "width": 32, "height": 24},
    {"pixelFormat": "Y8", "width": 64, "height": 48},
    {"pixelFormat": "MJPG", "width": 64, "height": 48},
]
CONTROLS = [
    {"name": "brightness", "min": 0, "max": 255, "step": 1, "default": 128},
    {"name": "hue", "min": -180, "max": 180, "default": 0},
    {"name": "gamma", "min": 100, "max": 300, "step": 10, "default": 150},
    {"name": "white_balance", "min": 2800, "max": 6500, "step": 10, "default": 4600,
     "autoCapable": True, "mode": "auto"},
    {"name": "exposure", "min": -11, "max": -2, "default": -6, "autoCapable": True, "mode": "manual"},
]  # fmt: skip


def camera(name: str, formats: list[dict[str, Any]] | None = None, controls: list[dict[str, Any]] | None = None,
           **extra: Any) -> dict[str, Any]:
    """A camera with a path of its own, so control values never carry over
    from another test."""
    serial = uuid.uuid4().hex[:12].upper()
    return {
        "name": name,
        "devicePath": f"\\\\?\\USB#VID_046D&PID_0825&MI_00#{serial}#{{65e8773d-8f56-11d0-a3b9-00a0c9223196}}\\global",
        "formats": formats if formats is not None else COLOUR_FORMATS,
        "controls": controls if controls is not None else CONTROLS,
        "pacing": "unpaced",
        **extra,
    }


def _load_virtual_frames() -> Any:
    """The Python suite's check of a virtual frame's stamp, shared rather than copied."""
    import importlib.util
    from pathlib import Path

    path = Path(__file__).resolve().parents[1] / "python" / "virtual_frames.py"
    found = importlib.util.spec_from_file_location("virtual_frames", path)
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


stamp_counter = _load_virtual_frames().stamp_counter
