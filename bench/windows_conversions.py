"""CPU per conversion of the kit's converters (lumora_kit.to_bgr), in the
interpreter that runs it: run it on Linux and in the Windows interpreter
under Wine (scripts/windows-python.py run ... -- bench/windows_conversions.py)
and compare. Prints one JSON object: milliseconds of process CPU time per
call, by case. No camera is needed; the frames are random bytes (a JPEG for
MJPG).

    python bench/windows_conversions.py > linux.json
"""

from __future__ import annotations

import json
import platform
import sys
import time

import numpy as np

from lumora_kit import to_bgr, to_jpeg

SIZES = [(640, 480), (1920, 1080)]
# Each measurement runs for at least this much CPU time: the process clock
# ticks in 10-16 ms steps on Windows (and under Wine).
ROUND_CPU_S = 0.5


def cpu_ms_per_call(work) -> float:
    work()
    best = float("inf")
    for _ in range(3):
        calls = 0
        started = time.process_time()
        while time.process_time() - started < ROUND_CPU_S:
            work()
            calls += 1
        best = min(best, (time.process_time() - started) / calls)
    return round(best * 1000, 3)


def main() -> None:
    rng = np.random.default_rng(3)
    results: dict[str, float] = {}
    for width, height in SIZES:
        packed = rng.integers(0, 256, (height, width, 2), dtype=np.uint8)
        planar = rng.integers(0, 256, (height * 3 // 2, width), dtype=np.uint8)
        jpeg = np.frombuffer(to_jpeg(to_bgr(packed, "YUY2"), "BGR"), dtype=np.uint8)
        cases = {
            "YUY2": (packed, "YUY2"),
            "UYVY": (packed, "UYVY"),
            "NV12": (planar, "NV12"),
            "MJPG": (jpeg, "MJPG"),
        }
        for name, (data, pixel_format) in cases.items():
            results[f"{name} {width}x{height} to BGR"] = cpu_ms_per_call(
                lambda: to_bgr(data, pixel_format, width=width, height=height)
            )
        # The same into one array: the conversion alone, without a fresh
        # output array's pages.
        out = np.empty((height, width, 3), dtype=np.uint8)
        results[f"YUY2 {width}x{height} to BGR, out="] = cpu_ms_per_call(
            lambda: to_bgr(packed, "YUY2", out=out)
        )
        results[f"a fresh {width}x{height}x3 array, filled"] = cpu_ms_per_call(
            lambda: np.empty((height, width, 3), dtype=np.uint8).fill(1)
        )
    print(json.dumps({"platform": sys.platform, "python": platform.python_version(), "cpu_ms": results}))


if __name__ == "__main__":
    main()
