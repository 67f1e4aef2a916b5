"""Frames for Python on a virtual camera, on this machine: the copies, the
other threads, the memory.

* Copies: the array numpy makes of a frame is the frame's own memory (the
  engine's pool block, the one copy of the pixels the engine made), not a
  copy of it; a held frame keeps its address and bytes across later reads.
* Threads: a second Python thread counts in a loop, alone and during 100
  waits of 100 ms (readFrame on a camera that sends nothing); the rate it
  keeps during the waits, against its rate alone.
* Memory: the process's resident size over 10,000 frames read and dropped.

Prints a Markdown report.
"""

from __future__ import annotations

import json
import os
import platform
import sys
import threading
import time

import numpy

WIDTH, HEIGHT = 640, 480
WAITS = 100
WAIT_MS = 100
MEMORY_FRAMES = 10000
MEMORY_WARMUP_FRAMES = 500
HELD_READS = 100


def describe(pacing: str) -> None:
    os.environ["LUMORA_VIRTUAL_CAMERAS"] = json.dumps({"cameras": [{
        "name": "Bench", "vendorId": "046D", "productId": "0825", "pacing": pacing,
        "formats": [{"pixelFormat": "UYVY", "width": WIDTH, "height": HEIGHT, "frameRate": [30, 1]}],
    }]})


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def copies(lumora) -> list[str]:
    describe("unpaced")
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        frame = cam.readFrame(timeoutMs=10000)
        array = numpy.asarray(frame)
        view = memoryview(frame)
        view_address = numpy.frombuffer(view, dtype=numpy.uint8).ctypes.data
        kept = array.tobytes()
        for _ in range(HELD_READS):
            cam.readFrame(timeoutMs=10000)
        same_after = numpy.asarray(frame).ctypes.data == array.ctypes.data and array.tobytes() == kept
    finally:
        cam.closeDevice()
    base = array.base
    return [
        f"- `numpy.asarray(frame)`: shape {array.shape}, {array.dtype}, owns its data: "
        f"{array.flags.owndata}, writeable: {array.flags.writeable}; its base is a "
        f"`{type(base).__name__}` whose object is the `{type(base.obj).__name__}`.",
        f"- Array data at 0x{array.ctypes.data:x}; `memoryview(frame)` exports 0x{view_address:x}: "
        f"{'the same memory' if array.ctypes.data == view_address else 'DIFFERENT memory'}.",
        f"- After {HELD_READS} more reads the held frame's array is at the same address with the "
        f"same bytes: {same_after}.",
        "- So the pixels are copied once, by the engine, from the provider's buffer into a pool "
        "block; the array is that block. (The V4L2 provider lends the driver's mapped buffer "
        "itself, so on a real camera that copy is the only one from the driver to the array.)",
    ]


def count_rate(seconds: float | None, during=None) -> float:
    """Loop iterations per second of a second thread, over `seconds` alone or
    while `during()` runs on this thread."""
    count = 0
    stop = threading.Event()

    def counter() -> None:
        nonlocal count
        while not stop.is_set():
            count += 1

    thread = threading.Thread(target=counter)
    thread.start()
    time.sleep(0.05)
    start_count, start = count, time.monotonic()
    if during is None:
        time.sleep(seconds)
    else:
        during()
    end_count, end = count, time.monotonic()
    stop.set()
    thread.join()
    return (end_count - start_count) / (end - start)


def threads(lumora) -> list[str]:
    describe("frameRate")
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    # A size the camera does not offer: open, but nothing arrives.
    assert cam.setFormat(1280, 720, "UYVY") == (False,)

    def waits() -> None:
        for _ in range(WAITS):
            assert cam.readFrame(timeoutMs=WAIT_MS) is None

    try:
        alone = count_rate(WAITS * WAIT_MS / 1000)
        during = count_rate(None, waits)
    finally:
        cam.closeDevice()
    return [f"- A second thread counting: {alone:,.0f} iterations/s alone, {during:,.0f}/s during "
            f"{WAITS} waits of {WAIT_MS} ms: {during / alone:.0%} of its rate."]


def memory(lumora) -> list[str]:
    describe("unpaced")
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    try:
        for _ in range(MEMORY_WARMUP_FRAMES):
            numpy.asarray(cam.readFrame(timeoutMs=10000))
        before = resident_bytes()
        peak = before
        for i in range(MEMORY_FRAMES):
            numpy.asarray(cam.readFrame(timeoutMs=10000))
            if i % 500 == 0:
                peak = max(peak, resident_bytes())
        after = resident_bytes()
    finally:
        cam.closeDevice()
    return [f"- Resident size over {MEMORY_FRAMES:,} frames of {WIDTH}x{HEIGHT} UYVY read (with "
            f"`numpy.asarray`) and dropped, after {MEMORY_WARMUP_FRAMES} warm-up frames: "
            f"{before / 2**20:.2f} MiB before, {after / 2**20:.2f} MiB after "
            f"({(after - before) / 2**20:+.2f} MiB), peak {peak / 2**20:.2f} MiB."]


def main() -> int:
    # The trace lines are not what is measured.
    import lumora

    lumora.Cam.setConsoleTrace(False)
    lines = [
        "# Frames for Python on a virtual camera",
        "",
        f"One run, {time.strftime('%Y-%m-%d')}, {platform.machine()}, {os.cpu_count()} cores "
        f"(shared with other work), Python {platform.python_version()}, numpy {numpy.__version__}. "
        f"Virtual camera, {WIDTH}x{HEIGHT} UYVY. `python bench/frames_bench.py`.",
        "",
        "## Copies",
        "",
        *copies(lumora),
        "",
        "## Other threads while lumora waits",
        "",
        *threads(lumora),
        "",
        "## Memory",
        "",
        *memory(lumora),
    ]
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
