"""Control read and write cost in the test VM, way by way, against one bare
ioctl: VIDIOC_G_CTRL / VIDIOC_S_CTRL on brightness (the floor), OpenCV's
cap.get / cap.set, Cam.getUVCControl / setUVCControl, Cam.getControl /
setControl and the kit's controls["brightness"], on vivid and on the
emulated UVC camera (tests/vm/cameras/desk.json under uvcvideo, whose
brightness auto-updates, so uvcvideo asks the camera at each read).

Runs inside the test VM (bench/vm_control_bench runs it there). For each way
it takes the fastest of tests/vm/control_ways.py's timing runs (CALLS calls
each) over ROUNDS rounds and counts the ioctls of a call with strace. Everything is emulated,
so only the ratios mean anything. Prints a Markdown report.
"""

from __future__ import annotations

import json
import platform
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "vm"))
WAYS_SCRIPT = ROOT / "tests" / "vm" / "control_ways.py"
CALLS = 1000
# Rounds over every family; each way's fastest round counts, so that a
# burst of load on the shared host in one family's turn does not decide.
ROUNDS = 3
COUNTED = 6
FAMILIES = ("raw", "opencv", "module", "kit")
# (label, read way, write way)
ROWS = [
    ("ioctl G_CTRL / S_CTRL", "raw.get", "raw.set"),
    ("OpenCV cap.get / cap.set", "opencv.get", "opencv.set"),
    ("getUVCControl / setUVCControl", "getUVCControl", "setUVCControl"),
    ("Cam.getControl / setControl", "getControl", "setControl"),
    ("kit controls[...]", "kit.get", "kit.set"),
]


def timed(node: str, family: str) -> dict[str, float]:
    done = subprocess.run([sys.executable, str(WAYS_SCRIPT), node, family, str(CALLS), "time"],
                          check=True, capture_output=True, text=True, timeout=1200)
    return json.loads(done.stdout.strip().splitlines()[-1])


def counted(node: str, family: str) -> dict[str, float]:
    from test_control_costs import OPS, ioctls_per_call

    assert OPS == COUNTED
    return {way: sum(calls) / len(calls) for way, calls in ioctls_per_call(node, family).items()}


def measure(node: str) -> tuple[dict[str, float], dict[str, float]]:
    times: dict[str, float] = {}
    counts: dict[str, float] = {}
    for _ in range(ROUNDS):
        for family in FAMILIES:
            for way, spent in timed(node, family).items():
                times[way] = min(spent, times.get(way, spent))
    for family in FAMILIES:
        counts.update(counted(node, family))
    return times, counts


def table(title: str, times: dict[str, float], counts: dict[str, float]) -> list[str]:
    lines = [
        f"## {title}", "",
        "| way | write µs | write / ioctl | write / OpenCV | read µs | read / ioctl | read / OpenCV "
        "| ioctls per write / read |",
        "| --- | --- | --- | --- | --- | --- | --- | --- |",
    ]
    for label, read, write in ROWS:
        lines.append(
            f"| {label} | {times[write] / 1000:.1f} | {times[write] / times['raw.set']:.2f} "
            f"| {times[write] / times['opencv.set']:.2f} | {times[read] / 1000:.1f} "
            f"| {times[read] / times['raw.get']:.2f} | {times[read] / times['opencv.get']:.2f} "
            f"| {counts[write]:g} / {counts[read]:g} |")
    return lines + [""]


def main() -> int:
    import cv2

    lines = [
        "# Control read and write cost in the test VM",
        "",
        f"One run, {time.strftime('%Y-%m-%d')}, kernel {platform.release()}, software-emulated VM "
        f"on 2 host cores (shared with other work), OpenCV {cv2.__version__}, Python "
        f"{platform.python_version()}. Each figure is the fastest of {ROUNDS} rounds of 5 runs of "
        f"{CALLS} calls after a warm-up call, every way with the node streaming (lumora's "
        "reader and v4l2-ctl, beside the bare ioctl, take every frame; OpenCV's stream stalls "
        "once its buffers are full, which leaves the machine less loaded in its turn); ioctls are "
        f"counted by strace on the calling thread over {COUNTED} calls. Ratios are to the bare "
        "ioctl (from Python) and to OpenCV on the same device; under emulation absolute figures "
        "mean little.",
        "",
    ]
    times, counts = measure("/dev/video0")
    lines += table("vivid", times, counts)

    from uvc_rig import CAMERAS, Rig

    subprocess.run(["modprobe", "-r", "vivid"], check=True)
    rig = Rig([CAMERAS / "desk.json"])
    try:
        times, counts = measure(rig.node(0))
    finally:
        rig.close()
    lines += table("Emulated UVC camera (uvcvideo, brightness auto-updates)", times, counts)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
