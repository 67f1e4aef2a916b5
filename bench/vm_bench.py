"""Frame capture cost in the test VM: lumora against OpenCV and the v4l2-ctl floor.

Runs inside the test VM (bench/vm_bench runs it there), on vivid or, with the
argument ``uvc``, on the emulated UVC camera of the VM suite
(tests/vm/cameras/desk.json under uvcvideo). For each format it
measures, after a warm-up, the process CPU time per delivered frame and the
delivered frame rate of:

* lumora: Cam.getframe() in a loop (one copy into the engine's frame block);
* lumora: Cam.readFrame() and numpy.asarray() in a loop: the same one copy,
  and the pixels in the caller's hands;
* OpenCV: VideoCapture with the V4L2 backend, CAP_PROP_CONVERT_RGB off, read()
  in a loop (one copy into a new array per frame);
* v4l2-ctl --stream-mmap: dequeue and re-queue, no copy at all: the floor.

It also measures the age of the frames each reader returns (arrival to
return) while the caller spends PROCESSING_S on each frame, as a program that
does something with its frames does: lumora hands over the newest frame,
OpenCV the oldest one queued in the driver.

Everything is emulated, so only the ratios mean anything. Prints a Markdown
report.
"""

from __future__ import annotations

import os
import platform
import resource
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NODE = "/dev/video0"
# (width, height, the highest rate the device offers at that size, frames timed)
CASES = {
    "vivid": [(640, 480, 25.0, 250), (1280, 720, 12.5, 125)],
    "uvc": [(320, 240, 30.0, 150), (160, 120, 30.0, 150)],
}
WARMUP_FRAMES = 10
# The age runs: work per frame in the caller, and frames taken.
PROCESSING_S = 0.1
AGE_FRAMES = 30
# Per-call guard for a stream that stalls; far above any frame period here.
STALL_LIMIT_S = 30.0


def v4l2_ctl(*args: str) -> str:
    return subprocess.run(["v4l2-ctl", "-d", NODE, *args], check=True,
                          capture_output=True, text=True).stdout


def prepare(width: int, height: int, fps: float) -> None:
    v4l2_ctl("-v", f"width={width},height={height},pixelformat=UYVY", "-p", str(fps))
    current = v4l2_ctl("--get-fmt-video", "--get-parm")
    assert f"{width}/{height}" in current and "UYVY" in current, current


def timed(grab, frames: int) -> tuple[float, float]:
    """(CPU seconds per frame, frames per second) over `frames` grabs."""
    for _ in range(WARMUP_FRAMES):
        grab()
    cpu0, wall0 = time.process_time(), time.monotonic()
    for _ in range(frames):
        grab()
    cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
    return cpu / frames, frames / wall


def run_lumora(width: int, height: int, fps: float, frames: int) -> tuple[float, float]:
    import lumora

    prepare(width, height, fps)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert cam.setFormat(width, height, "UYVY") == (True,)

    def grab():
        # The clock is read only once a call found no frame: in the VM each
        # read is a system call, which OpenCV's loop does not pay either.
        frame = cam.getframe()
        deadline = None
        while frame[4] != 1:
            now = time.monotonic()
            deadline = deadline or now + STALL_LIMIT_S
            if now > deadline:
                raise RuntimeError("lumora: no frame")
            frame = cam.getframe()
        assert frame[3] == width * height * 2, frame

    try:
        return timed(grab, frames)
    finally:
        cam.closeDevice()


def run_lumora_read_frame(width: int, height: int, fps: float, frames: int) -> tuple[float, float]:
    import numpy
    import lumora

    prepare(width, height, fps)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert cam.setFormat(width, height, "UYVY") == (True,)

    def grab():
        frame = cam.readFrame(timeoutMs=10000)
        assert frame is not None, "lumora: no frame"
        array = numpy.asarray(frame)
        assert array.shape == (height, width, 2), array.shape

    try:
        return timed(grab, frames)
    finally:
        cam.closeDevice()


def ages_lumora(width: int, height: int, fps: float) -> list[float]:
    """Seconds from each frame's arrival to its return, with PROCESSING_S of
    work between reads."""
    import numpy
    import lumora

    prepare(width, height, fps)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    assert cam.setFormat(width, height, "UYVY") == (True,)
    ages = []
    try:
        for i in range(WARMUP_FRAMES + AGE_FRAMES):
            frame = cam.readFrame(timeoutMs=10000)
            now = time.monotonic()
            assert frame is not None
            numpy.asarray(frame)
            if i >= WARMUP_FRAMES:
                ages.append(now - frame.timestamp)
            time.sleep(PROCESSING_S)
    finally:
        cam.closeDevice()
    return ages


def ages_opencv(width: int, height: int, fps: float) -> list[float]:
    """As ages_lumora; the arrival is the driver's time stamp of the buffer
    (monotonic clock, as vivid stamps it), which OpenCV reports in ms."""
    import cv2

    prepare(width, height, fps)
    cap = open_opencv(width, height, fps)
    ages = []
    try:
        for i in range(WARMUP_FRAMES + AGE_FRAMES):
            ok, _ = cap.read()
            now = time.monotonic()
            assert ok
            if i >= WARMUP_FRAMES:
                ages.append(now - cap.get(cv2.CAP_PROP_POS_MSEC) / 1000.0)
            time.sleep(PROCESSING_S)
    finally:
        cap.release()
    return ages


def open_opencv(width: int, height: int, fps: float):
    import cv2

    cap = cv2.VideoCapture(NODE, cv2.CAP_V4L2)
    assert cap.isOpened()
    cap.set(cv2.CAP_PROP_FOURCC, cv2.VideoWriter_fourcc(*"UYVY"))
    cap.set(cv2.CAP_PROP_FRAME_WIDTH, width)
    cap.set(cv2.CAP_PROP_FRAME_HEIGHT, height)
    cap.set(cv2.CAP_PROP_FPS, fps)
    cap.set(cv2.CAP_PROP_CONVERT_RGB, 0)
    return cap


def run_opencv(width: int, height: int, fps: float, frames: int) -> tuple[float, float]:
    import cv2

    prepare(width, height, fps)
    cap = open_opencv(width, height, fps)

    def grab():
        ok, frame = cap.read()
        assert ok and frame.nbytes == width * height * 2, (ok, None if frame is None else frame.shape)

    try:
        return timed(grab, frames)
    finally:
        cap.release()


def run_v4l2_ctl(width: int, height: int, fps: float, frames: int) -> tuple[float, float]:
    """Two runs of different lengths; their difference leaves out start-up."""
    prepare(width, height, fps)

    def one(count: int) -> tuple[float, float]:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall0 = time.monotonic()
        v4l2_ctl("--stream-mmap", f"--stream-count={count}")
        wall = time.monotonic() - wall0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
        return cpu, wall

    short_cpu, short_wall = one(WARMUP_FRAMES)
    long_cpu, long_wall = one(WARMUP_FRAMES + frames)
    return (long_cpu - short_cpu) / frames, frames / (long_wall - short_wall)


RUNNERS = [("lumora (getframe)", run_lumora),
           ("lumora (readFrame + numpy.asarray)", run_lumora_read_frame),
           ("OpenCV (read, no RGB)", run_opencv), ("v4l2-ctl --stream-mmap", run_v4l2_ctl)]
AGE_RUNNERS = [("lumora (readFrame)", ages_lumora), ("OpenCV (read, no RGB)", ages_opencv)]


def plug_emulated_camera():
    """The VM suite's desk camera under uvcvideo, alone (vivid unloaded)."""
    global NODE
    sys.path.insert(0, str(ROOT / "tests" / "vm"))
    from uvc_rig import CAMERAS, Rig

    subprocess.run(["modprobe", "-r", "vivid"], check=True)
    rig = Rig([CAMERAS / "desk.json"])
    NODE = rig.capture_node(0)
    return rig


def main() -> int:
    import cv2

    device = sys.argv[1] if len(sys.argv) > 1 else "vivid"
    rig = plug_emulated_camera() if device == "uvc" else None
    described = ("the emulated UVC camera (tests/vm/cameras/desk.json, Python device side "
                 "over USB/IP, uvcvideo)" if rig else "vivid")

    # lumora writes its trace lines to standard output; they go to /dev/null
    # (the cheapest place for them), the report to the real output.
    report = os.fdopen(os.dup(sys.stdout.fileno()), "w")
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())

    kernel = platform.release()
    lines = [
        f"# Capture cost on {'an emulated UVC camera' if rig else 'vivid'} in the test VM",
        "",
        f"One run, {time.strftime('%Y-%m-%d')}, on {described}, kernel {kernel}, "
        "software-emulated VM on 2 host "
        f"cores, OpenCV {cv2.__version__}, Python {platform.python_version()}. "
        f"{WARMUP_FRAMES} warm-up frames, then the frames counted below. CPU is the process's "
        "user+system time per delivered frame (v4l2-ctl: the difference of two runs, so its "
        "start-up is left out). lumora's trace lines on standard output went to /dev/null. "
        "Under emulation absolute figures mean little: read the ratios.",
        "",
        "| format | reader | frames | fps | CPU ms/frame | CPU vs v4l2-ctl | CPU vs OpenCV |",
        "| --- | --- | --- | --- | --- | --- | --- |",
    ]
    if rig:
        lines[2] += (" The camera's emulator runs in the same VM and shares its two "
                     "emulated cores with the reader.")
    for width, height, fps, frames in CASES[device]:
        results = {}
        for name, runner in RUNNERS:
            results[name] = runner(width, height, fps, frames)
            print(f"{width}x{height} {name}: {results[name]}", file=sys.stderr, flush=True)
        floor = results["v4l2-ctl --stream-mmap"][0]
        opencv = results["OpenCV (read, no RGB)"][0]
        for name, (cpu, rate) in results.items():
            lines.append(
                f"| {width}x{height} UYVY @ {fps:g} | {name} | {frames} | {rate:.2f} | "
                f"{cpu * 1000:.2f} | {cpu / floor:.2f}x | {cpu / opencv:.2f}x |"
            )
    lines += [
        "",
        f"Age of the returned frames (arrival to return) with {PROCESSING_S * 1000:g} ms of "
        f"work per frame in the caller, {AGE_FRAMES} frames after {WARMUP_FRAMES} warm-up ones. "
        "lumora's arrival is when its worker took the frame from the driver; OpenCV's is the "
        "driver's own time stamp, a little earlier.",
        "",
        "| format | reader | median age ms | max age ms |",
        "| --- | --- | --- | --- |",
    ]
    for width, height, fps, _ in CASES[device]:
        for name, runner in AGE_RUNNERS:
            ages = sorted(runner(width, height, fps))
            print(f"{width}x{height} ages {name}: {ages}", file=sys.stderr, flush=True)
            lines.append(f"| {width}x{height} UYVY @ {fps:g} | {name} | "
                         f"{ages[len(ages) // 2] * 1000:.1f} | {ages[-1] * 1000:.1f} |")
    print("\n".join(lines), file=report)
    report.close()
    if rig:
        rig.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
