"""A virtual typical webcam, MJPG 1920x1080 at 30 fps, read as RGB arrays on
this machine: the sustained rate, the CPU per frame and the frame's age.

Each way of getting RGB arrays runs for SECONDS on a fresh stream:

* readFrame(convert="RGB"): the frame decoded straight from the camera's
  buffer into a new pool block (the one pass over the frame);
* the same into one array kept for every frame (out=);
* readFrame() then toRGB(): a copy of the JPEG at hand-over, then the
  decode;
* lumora_kit: Camera.read(convert="RGB").

CPU is the whole process's (every thread: the reader's worker, the virtual
camera's, the converters' helper), divided by the frames read. Age: from the
frame's arrival (its timestamp) to readFrame's return, the decode included.
Prints a Markdown report.

    python bench/read_converted.py [seconds] > bench/results/read-converted-DATE.md
"""

from __future__ import annotations

import json
import os
import platform
import statistics
import subprocess
import sys
import time
from collections.abc import Callable

import numpy as np

WIDTH, HEIGHT, FPS = 1920, 1080, 30
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
WARMUP_FRAMES = 10
FRAME_WAIT_MS = 2000

os.environ["LUMORA_VIRTUAL_CAMERAS"] = json.dumps({"cameras": [{
    "name": "Typical Webcam", "vendorId": "046D", "productId": "0825", "pacing": "frameRate",
    "formats": [{"pixelFormat": "MJPG", "width": WIDTH, "height": HEIGHT, "frameRate": [FPS, 1]}],
}]})

import lumora  # noqa: E402  (reads the description above when it lists)
import lumora_kit  # noqa: E402


def run(read: Callable[[], object]) -> tuple[float, float, float, float]:
    """Frames a second, CPU ms a frame, median and 95th-percentile age in ms."""
    for _ in range(WARMUP_FRAMES):
        read()
    ages = []
    frames = 0
    wall, cpu = time.perf_counter(), time.process_time()
    while time.perf_counter() - wall < SECONDS:
        frame = read()
        ages.append(time.monotonic() - frame.timestamp)
        frames += 1
    wall = time.perf_counter() - wall
    cpu = time.process_time() - cpu
    ages.sort()
    return frames / wall, cpu / frames * 1000, statistics.median(ages) * 1000, ages[int(len(ages) * 0.95)] * 1000


def with_module(read: Callable[[lumora.Cam], object]) -> tuple[float, float, float, float]:
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        return run(lambda: read(cam))
    finally:
        cam.closeDevice()


def checked(frame: object) -> object:
    if frame is None:
        raise RuntimeError("no frame within the wait")
    return frame


class Decoded:
    """A frame read whole and decoded after: its timestamp and its pixels."""

    def __init__(self, frame: lumora.Cam.Frame) -> None:
        self.timestamp = frame.timestamp
        self.pixels = frame.toRGB()


def main() -> None:
    lumora.Cam.setConsoleTrace(False)
    out = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    load_before = os.getloadavg()
    rows = [
        ('readFrame(convert="RGB")', with_module(lambda c: checked(c.readFrame(FRAME_WAIT_MS, convert="RGB")))),
        ('readFrame(convert="RGB", out=array)',
         with_module(lambda c: checked(c.readFrame(FRAME_WAIT_MS, out=out, convert="RGB")))),
        ("readFrame(), then toRGB()", with_module(lambda c: Decoded(checked(c.readFrame(FRAME_WAIT_MS))))),
    ]
    with lumora_kit.Camera(0) as camera:
        rows.append(('lumora_kit Camera.read(convert="RGB")', run(lambda: camera.read(2.0, convert="RGB"))))
    load_after = os.getloadavg()
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    print(f"# A typical webcam read as RGB arrays: MJPG {WIDTH}x{HEIGHT} at {FPS} fps, "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print()
    print(f"{os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}, commit {commit}; "
          f"{SECONDS:g} s per way, after {WARMUP_FRAMES} frames of warm-up. A virtual camera, paced at "
          f"{FPS} fps, delivering real JPEGs (quality 85, 4:2:2, libjpeg-turbo).")
    print(f"Load average before: {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}; "
          f"after: {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}.")
    print()
    print("| way | fps | CPU ms/frame | age median ms | age p95 ms |")
    print("|---|---|---|---|---|")
    for name, (fps, cpu, age, age95) in rows:
        print(f"| {name} | {fps:.1f} | {cpu:.2f} | {age:.1f} | {age95:.1f} |")
    print()
    print("CPU: the whole process (the reader's worker, the virtual camera's thread, the "
          "converters' helper), per frame read. Age: from the frame's arrival to the return "
          "of the read that handed it over (for readFrame() then toRGB(), to the end of toRGB()).")


if __name__ == "__main__":
    main()
