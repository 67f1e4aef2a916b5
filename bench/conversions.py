"""Times every conversion of lumora_kit against OpenCV on the same bytes, in
one run: each YUV and grey layout to RGB (cvtColor), MJPG to BGR and grey at
full size and scaled 1/2, 1/4, 1/8 (imdecode), at 640x480, 1280x720,
1920x1080 and 3840x2160. Prints a Markdown table: wall time per frame (the
median of several rounds), CPU time per frame (all threads of the process,
over all rounds), and lumora's time as a multiple of OpenCV's.

    python bench/conversions.py [rounds] [runs] > bench/results/conversions-DATE.md

With runs above 1 (for a machine that others share), each measurement is
repeated that many times, lumora's and OpenCV's in turn, and each side's
best is kept.

Then four threads converting YUY2 frames at once, as four cameras do: the
time per conversion when they share the cores.

Both sides convert into an array they keep (lumora: out=, OpenCV: dst=),
except imdecode, which has no destination argument. OpenCV runs on its
default threads (cv2.getNumThreads()). CPU time is read before and after a
measurement's rounds, once every helper thread sleeps (see settled_cpu), so
it holds what the pool threads spent.
"""

from __future__ import annotations

import os
import platform
import statistics
import sys
import time
from collections.abc import Callable

import cv2
import numpy as np

from lumora_kit import _pixels

SIZES = [(640, 480), (1280, 720), (1920, 1080), (3840, 2160)]
# Frames per round: enough that a round lasts about 20 ms or more.
CALLS_PER_ROUND = {640: 100, 1280: 40, 1920: 20, 3840: 5}
MJPG_CALLS_PER_ROUND = {640: 20, 1280: 8, 1920: 4, 3840: 1}
PACKED = {"UYVY": cv2.COLOR_YUV2RGB_UYVY, "YUY2": cv2.COLOR_YUV2RGB_YUY2, "YVYU": cv2.COLOR_YUV2RGB_YVYU}
PLANAR = {"NV12": cv2.COLOR_YUV2RGB_NV12, "I420": cv2.COLOR_YUV2RGB_I420, "YV12": cv2.COLOR_YUV2RGB_YV12}
MJPG_READS = {
    ("bgr", 1): cv2.IMREAD_COLOR,
    ("bgr", 2): cv2.IMREAD_REDUCED_COLOR_2,
    ("bgr", 4): cv2.IMREAD_REDUCED_COLOR_4,
    ("bgr", 8): cv2.IMREAD_REDUCED_COLOR_8,
    ("grey", 1): cv2.IMREAD_GRAYSCALE,
    ("grey", 2): cv2.IMREAD_REDUCED_GRAYSCALE_2,
}


# Before each measurement: the other side's threads (OpenCV's spin a while
# after a job, lumora's pool briefly) go idle, so their CPU is not counted
# against the next one.
_SETTLE_S = 0.05


def settled_cpu() -> float:
    """The process's CPU seconds once its helper threads sleep. The kernel
    adds a running thread's time to the process's clock only at a tick or a
    switch, so read at once after a round the clock misses most of what the
    pool threads (both sides') spent; once they have gone to sleep it holds
    all of it, their spinning after the round's last job included."""
    time.sleep(_SETTLE_S)
    return time.process_time()


def measure(work: Callable[[], object], calls: int, rounds: int) -> tuple[float, float]:
    """Median wall milliseconds per call over `rounds` rounds run back to
    back, and CPU milliseconds per call over all of them (read before and
    after, with the helper threads asleep)."""
    work()
    walls = []
    cpu = settled_cpu()
    for _ in range(rounds):
        wall = time.perf_counter()
        for _ in range(calls):
            work()
        walls.append((time.perf_counter() - wall) / calls * 1000)
    cpu = settled_cpu() - cpu
    return statistics.median(walls), cpu / (rounds * calls) * 1000


def picture(width: int, height: int) -> np.ndarray:
    """Something like a camera's view: smooth gradients with a little noise."""
    yy, xx = np.mgrid[0:height, 0:width]
    rng = np.random.default_rng(1)
    bgr = np.stack([xx * 255 // width, yy * 255 // height, (xx + yy) % 256], axis=2).astype(np.uint8)
    return bgr // 2 + rng.integers(0, 16, bgr.shape, dtype=np.uint8)


RUNS = 1


def best_of_runs(ours: Callable[[], object], theirs: Callable[[], object], calls: int,
                 rounds: int) -> tuple[float, float, float, float]:
    """Each side measured RUNS times in turn: the least median wall and CPU
    time of each."""
    lw = lc = ow = oc = float("inf")
    for _ in range(RUNS):
        w, c = measure(ours, calls, rounds)
        lw, lc = min(lw, w), min(lc, c)
        w, c = measure(theirs, calls, rounds)
        ow, oc = min(ow, w), min(oc, c)
    return lw, lc, ow, oc


def rows_for_size(width: int, height: int, rounds: int) -> list[tuple[str, float, float, float, float]]:
    rng = np.random.default_rng(2)
    rows = []
    calls = CALLS_PER_ROUND[width]
    out = np.empty((height, width, 3), np.uint8)
    dst = np.empty((height, width, 3), np.uint8)

    def add(name: str, ours: Callable[[], object], theirs: Callable[[], object], n: int = calls) -> None:
        rows.append((f"{width}x{height} {name}", *best_of_runs(ours, theirs, n, rounds)))

    packed = rng.integers(0, 256, (height, width, 2), dtype=np.uint8)
    for name, code in PACKED.items():
        add(f"{name} to RGB", lambda: _pixels.to_array(packed, width, height, name, "rgb", out),
            lambda: cv2.cvtColor(packed, code, dst=dst))
    planar = rng.integers(0, 256, (height * 3 // 2, width), dtype=np.uint8)
    for name, code in PLANAR.items():
        add(f"{name} to RGB", lambda: _pixels.to_array(planar, width, height, name, "rgb", out),
            lambda: cv2.cvtColor(planar, code, dst=dst))
    y8 = rng.integers(0, 256, (height, width), dtype=np.uint8)
    add("Y8 to RGB", lambda: _pixels.to_array(y8, width, height, "Y8", "rgb", out),
        lambda: cv2.cvtColor(y8, cv2.COLOR_GRAY2RGB, dst=dst))
    y16 = rng.integers(0, 65536, (height, width), dtype=np.uint16)
    grey = np.empty((height, width), np.uint8)
    add("Y16 to RGB", lambda: _pixels.to_array(y16, width, height, "Y16", "rgb", out),
        lambda: cv2.cvtColor(cv2.convertScaleAbs(y16, grey, 1 / 256), cv2.COLOR_GRAY2RGB, dst=dst))
    grey_out = np.empty((height, width), np.uint8)
    add("YUY2 to grey", lambda: _pixels.to_array(packed, width, height, "YUY2", "grey", grey_out),
        lambda: cv2.cvtColor(packed, cv2.COLOR_YUV2GRAY_YUY2, dst=grey))

    ok, jpeg = cv2.imencode(".jpg", picture(width, height),
                            [cv2.IMWRITE_JPEG_QUALITY, 85,
                             cv2.IMWRITE_JPEG_SAMPLING_FACTOR, cv2.IMWRITE_JPEG_SAMPLING_FACTOR_422])
    assert ok
    jpeg_bytes = jpeg.reshape(-1)
    for (target, scale), flag in MJPG_READS.items():
        shape = (-(-height // scale), -(-width // scale), *((3,) if target == "bgr" else ()))
        target_out = np.empty(shape, np.uint8)
        label = f"MJPG to {'BGR' if target == 'bgr' else 'grey'}" + (f" 1/{scale}" if scale > 1 else "")
        add(label, lambda: _pixels.to_array(jpeg_bytes, width, height, "MJPG", target, target_out, scale),
            lambda: cv2.imdecode(jpeg_bytes, flag), MJPG_CALLS_PER_ROUND[width])
    return rows


def four_at_once(width: int, height: int, rounds: int) -> tuple[float, float, float, float]:
    """Four threads converting YUY2 frames to RGB at once, as four cameras
    would: wall and CPU milliseconds per conversion, lumora and OpenCV."""
    import threading

    rng = np.random.default_rng(3)
    packed = rng.integers(0, 256, (height, width, 2), dtype=np.uint8)
    calls = CALLS_PER_ROUND[width]

    def timed(convert: Callable[[np.ndarray], object]) -> tuple[float, float]:
        outs = [np.empty((height, width, 3), np.uint8) for _ in range(4)]

        def loop(out: np.ndarray) -> None:
            for _ in range(calls):
                convert(out)

        walls = []
        cpu = settled_cpu()
        for _ in range(rounds):
            threads = [threading.Thread(target=loop, args=(out,)) for out in outs]
            wall = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            walls.append((time.perf_counter() - wall) / (4 * calls) * 1000)
        cpu = settled_cpu() - cpu
        return statistics.median(walls), cpu / (rounds * 4 * calls) * 1000

    lw = lc = ow = oc = float("inf")
    for _ in range(RUNS):
        w, c = timed(lambda out: _pixels.to_array(packed, width, height, "YUY2", "rgb", out))
        lw, lc = min(lw, w), min(lc, c)
        w, c = timed(lambda out: cv2.cvtColor(packed, cv2.COLOR_YUV2RGB_YUY2, dst=out))
        ow, oc = min(ow, w), min(oc, c)
    return lw, lc, ow, oc


def main() -> None:
    global RUNS
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    print(f"# Conversions: lumora_kit against OpenCV, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print()
    print(f"{os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}, "
          f"OpenCV {cv2.__version__} on {cv2.getNumThreads()} threads; wall: median of {rounds} rounds, CPU: over all of them"
          + (f", the best of {RUNS} runs of each side in turn." if RUNS > 1 else "."))
    print(f"Load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}.")
    print()
    print("| conversion | lumora wall ms | lumora CPU ms | OpenCV wall ms | OpenCV CPU ms | wall ratio | CPU ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for width, height in SIZES:
        for name, lw, lc, ow, oc in rows_for_size(width, height, rounds):
            print(f"| {name} | {lw:.3f} | {lc:.3f} | {ow:.3f} | {oc:.3f} | {lw / ow:.2f} | {lc / oc:.2f} |",
                  flush=True)
    print()
    print("Four threads converting YUY2 to RGB at once (four cameras), per conversion:")
    print()
    print("| size | lumora wall ms | lumora CPU ms | OpenCV wall ms | OpenCV CPU ms |")
    print("|---|---:|---:|---:|---:|")
    for width, height in SIZES[1:]:
        lw, lc, ow, oc = four_at_once(width, height, rounds)
        print(f"| {width}x{height} | {lw:.3f} | {lc:.3f} | {ow:.3f} | {oc:.3f} |", flush=True)
    print()
    print(f"Load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}.")


if __name__ == "__main__":
    main()
