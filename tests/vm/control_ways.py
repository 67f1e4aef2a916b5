"""Every way of reading and writing one control of a V4L2 node, run in a
process of its own: a bare ioctl, OpenCV, the module's setUVCControl and
setControl, the kit's controls mapping.

    python3 control_ways.py NODE FAMILY OPS [time]

FAMILY is raw, opencv, module or kit (each opens the node its own way, and
only one may stream it; every family runs with the node streaming). Each way runs once to warm up, then OPS times
between two markers that strace shows as a failed stat of
/lumora-marker/<way>/begin and .../end, so that a tracer can count the
system calls of exactly those OPS calls on this thread. With "time" it
prints one JSON object instead: each way's time per call in ns, the
fastest of REPEATS runs.
For tests/vm/test_control_costs.py and bench/vm_control_bench.py.
"""

from __future__ import annotations

import atexit
import fcntl
import json
import os
import struct
import subprocess
import sys
import time
from collections.abc import Callable

# VIDIOC_G_CTRL and VIDIOC_S_CTRL: _IOWR('V', 27 and 28, struct v4l2_control).
VIDIOC_G_CTRL, VIDIOC_S_CTRL = 0xC008561B, 0xC008561C
V4L2_CID_BRIGHTNESS = 0x00980900
V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO = 0x009A090A, 0x009A090C
BRIGHTNESS, FOCUS = 0, 20  # lumora's ids
REPEATS = 5  # timing runs; the fastest counts (the least disturbed by the host)

Way = tuple[str, Callable[[int], object], Callable[[], object] | None]
KEPT: list[object] = []


def marker(way: str, where: str) -> None:
    try:
        os.stat(f"/lumora-marker/{way}/{where}")
    except FileNotFoundError:
        pass


def brightness_values(low: int, high: int) -> tuple[int, int]:
    """Two values to alternate between, so that every write changes it."""
    return low + (high - low) // 4, low + (high - low) // 2


def stream_beside(node: str) -> None:
    """The node streaming in another process while the bare ioctls run, as
    it streams under lumora (OpenDevice starts it) and OpenCV (its first
    read), so that every way meets the same load."""
    streamer = subprocess.Popen(["v4l2-ctl", "-d", node, "--stream-mmap", "--stream-to=/dev/null"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    KEPT.append(streamer)
    atexit.register(streamer.kill)
    time.sleep(1.0)  # under way; nothing waits on it


def raw_ways(node: str) -> list[Way]:
    stream_beside(node)
    fd = os.open(node, os.O_RDWR)
    a, b = 10, 20  # inside every test camera's brightness range

    def get(_: int) -> object:
        return fcntl.ioctl(fd, VIDIOC_G_CTRL, struct.pack("Ii", V4L2_CID_BRIGHTNESS, 0))

    def put(i: int) -> object:
        return fcntl.ioctl(fd, VIDIOC_S_CTRL, struct.pack("Ii", V4L2_CID_BRIGHTNESS, a if i % 2 else b))

    return [("raw.get", get, None), ("raw.set", put, None)]


def opencv_ways(node: str) -> list[Way]:
    import cv2

    cap = cv2.VideoCapture(node, cv2.CAP_V4L2)
    assert cap.isOpened(), node
    # Streaming from now on, as under lumora; but nobody takes its frames
    # (OpenCV's capture is not safe to grab from another thread while a
    # control is set), so once its buffers are full the stream costs the
    # machine less than lumora's, whose reader takes every frame.
    cap.read()
    a, b = 10, 20

    def put(i: int) -> object:
        return cap.set(cv2.CAP_PROP_BRIGHTNESS, a if i % 2 else b)

    return [("opencv.get", lambda _: cap.get(cv2.CAP_PROP_BRIGHTNESS), None), ("opencv.set", put, None)]


def module_ways(node: str, focus: bool) -> list[Way]:
    import lumora

    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    prop = lumora.UVCProp()
    a, b = 10, 20
    ways: list[Way] = [
        ("getUVCControl", lambda _: cam.getUVCControl(BRIGHTNESS, prop), None),
        ("setUVCControl", lambda i: cam.setUVCControl(BRIGHTNESS, a if i % 2 else b, False), None),
        ("getControl", lambda _: cam.getControl(BRIGHTNESS), None),
        ("setControl", lambda i: cam.setControl(BRIGHTNESS, a if i % 2 else b), None),
    ]
    if focus:
        ways += [
            ("setControl.focus", lambda i: cam.setControl(FOCUS, 40 if i % 2 else 80), None),
            # Autofocus on before each: the write switches it off first.
            ("setControl.focus.switch", lambda i: cam.setControl(FOCUS, 40 if i % 2 else 80),
             lambda: cam.setControl(FOCUS, automatic=True)),
            ("setUVCControl.mode", lambda i: cam.setUVCControl(18, i % 2, True), None),
        ]
    return ways


def kit_ways(node: str, focus: bool) -> list[Way]:
    from lumora_kit import Camera

    camera = Camera(0).open()
    KEPT.append(camera)  # the controls hold their camera weakly
    controls = camera.controls
    a, b = 10, 20
    ways: list[Way] = [
        ("kit.get", lambda _: controls["brightness"], None),
        ("kit.set", lambda i: controls.__setitem__("brightness", a if i % 2 else b), None),
    ]
    if focus:
        ways += [
            ("kit.set.focus", lambda i: controls.__setitem__("focus", 40 if i % 2 else 80), None),
            ("kit.set.focus.switch", lambda i: controls.__setitem__("focus", 40 if i % 2 else 80),
             lambda: controls.set_auto("focus", True)),
        ]
    return ways


def ways_of(family: str, node: str, focus: bool) -> list[Way]:
    if family == "raw":
        return raw_ways(node)
    if family == "opencv":
        return opencv_ways(node)
    if family == "module":
        return module_ways(node, focus)
    return kit_ways(node, focus)


def main(argv: list[str]) -> int:
    node, family, ops = argv[1], argv[2], int(argv[3])
    timing = len(argv) > 4 and argv[4] == "time"
    focus = os.environ.get("LUMORA_WAYS_FOCUS") == "1"
    # The module's trace lines (getUVCControl's) go nowhere, the report to
    # the real standard output.
    report = os.fdopen(os.dup(sys.stdout.fileno()), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    times: dict[str, float] = {}
    for name, call, before in ways_of(family, node, focus):
        call(0)  # the first call learns what the later ones reuse
        if timing:
            runs = []
            for _ in range(REPEATS):
                spent = 0
                for i in range(ops):
                    if before is not None:
                        before()
                    start = time.perf_counter_ns()
                    call(i)
                    spent += time.perf_counter_ns() - start
                runs.append(spent / ops)
            times[name] = min(runs)
            continue
        for i in range(ops):
            if before is not None:
                before()
            marker(name, "begin")
            call(i)
            marker(name, "end")
    sys.stdout.flush()
    if timing:
        report.write(json.dumps(times) + "\n")
        report.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
