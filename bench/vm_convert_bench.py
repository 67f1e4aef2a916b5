"""Frames as BGR arrays in the test VM: lumora's readFrame(convert="BGR")
against OpenCV's VideoCapture.read() with its default conversion on.

Runs inside the test VM (tests/vm/run-in-vm), on vivid in YUYV 1280x720 or,
with the argument ``uvc``, on the emulated UVC camera of the VM suite
(tests/vm/cameras/desk.json under uvcvideo) in MJPG at its largest size,
320x240. Both readers hand the caller a (height, width, 3) uint8 BGR array
per frame. For each it measures, after a warm-up, the process's CPU time per
delivered frame and the delivered rate, then the age of the frames returned
(arrival to return) while the caller spends PROCESSING_S on each frame.
Prints a Markdown report; everything is emulated, so read the ratios.

    tests/vm/run-in-vm --timeout 1800 PYTHON bench/vm_convert_bench.py [vivid|uvc]
"""

from __future__ import annotations

import os
import platform
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import vm_bench as base  # noqa: E402  (the VM's camera, v4l2-ctl, the timing loop)

# (V4L2 FourCC, lumora's name, width, height, frames timed)
CASES = {
    "vivid": ("YUYV", "YUY2", 1280, 720, 125),
    "uvc": ("MJPG", "MJPG", 320, 240, 150),
}
PROCESSING_S = 0.1
AGE_FRAMES = 30
WARMUP_FRAMES = base.WARMUP_FRAMES


def fastest_native(cam, pixel_format: str, width: int, height: int) -> tuple[int, float]:
    """lumora's index of the fastest native type of that format and size, and its rate."""
    modes = [(m.fps or 0.0, i) for i, m in enumerate(cam.nativeFormats())
             if (m.pixelFormat, m.width, m.height) == (pixel_format, width, height)]
    if not modes:
        raise RuntimeError(f"the camera offers no {pixel_format} {width}x{height}")
    fps, index = max(modes)
    return index, fps


class Lumora:
    name = 'lumora readFrame(convert="BGR")'

    def __init__(self, fourcc: str, pixel_format: str, width: int, height: int) -> None:
        import lumora

        self.cam = lumora.Cam()
        assert self.cam.OpenDevice(0) == (1,)
        index, self.fps = fastest_native(self.cam, pixel_format, width, height)
        self.cam.selectFormat(index)
        self.shape = (height, width, 3)

    def read(self) -> float:
        import numpy

        frame = self.cam.readFrame(timeoutMs=10000, convert="BGR")
        now = time.monotonic()
        assert frame is not None, "lumora: no frame"
        assert numpy.asarray(frame).shape == self.shape
        return now - frame.timestamp

    def close(self) -> None:
        self.cam.closeDevice()


class OpenCV:
    name = "OpenCV read() (default conversion to BGR)"

    def __init__(self, fourcc: str, pixel_format: str, width: int, height: int, fps: float) -> None:
        import cv2

        self.cv2 = cv2
        self.cap = cv2.VideoCapture(base.NODE, cv2.CAP_V4L2)
        assert self.cap.isOpened()
        self.cap.set(cv2.CAP_PROP_FOURCC, cv2.VideoWriter_fourcc(*fourcc))
        self.cap.set(cv2.CAP_PROP_FRAME_WIDTH, width)
        self.cap.set(cv2.CAP_PROP_FRAME_HEIGHT, height)
        self.cap.set(cv2.CAP_PROP_FPS, fps)
        self.shape = (height, width, 3)

    def read(self) -> float:
        ok, image = self.cap.read()
        now = time.monotonic()
        assert ok and image.shape == self.shape, (ok, None if image is None else image.shape)
        # The driver's time stamp of the buffer (monotonic clock), in ms.
        return now - self.cap.get(self.cv2.CAP_PROP_POS_MSEC) / 1000.0

    def close(self) -> None:
        self.cap.release()


def measure(reader, frames: int) -> tuple[float, float, list[float]]:
    """CPU seconds a frame, frames a second, then the ages with work per frame."""
    try:
        cpu, rate = base.timed(reader.read, frames)
        ages = []
        for i in range(WARMUP_FRAMES + AGE_FRAMES):
            age = reader.read()
            if i >= WARMUP_FRAMES:
                ages.append(age)
            time.sleep(PROCESSING_S)
        return cpu, rate, sorted(ages)
    finally:
        reader.close()


def main() -> int:
    import cv2

    device = sys.argv[1] if len(sys.argv) > 1 else "vivid"
    rig = base.plug_emulated_camera() if device == "uvc" else None
    fourcc, pixel_format, width, height, frames = CASES[device]
    # lumora's trace lines go to /dev/null, the report to the real output.
    report = os.fdopen(os.dup(sys.stdout.fileno()), "w")
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())

    lumora_reader = Lumora(fourcc, pixel_format, width, height)
    fps = lumora_reader.fps
    results = {Lumora.name: measure(lumora_reader, frames)}
    print(f"lumora: {results[Lumora.name]}", file=sys.stderr, flush=True)
    results[OpenCV.name] = measure(OpenCV(fourcc, pixel_format, width, height, fps), frames)
    print(f"opencv: {results[OpenCV.name]}", file=sys.stderr, flush=True)
    described = ("the emulated UVC camera (tests/vm/cameras/desk.json over USB/IP, uvcvideo; its "
                 "emulator shares the VM's two cores)" if rig else "vivid")
    opencv_cpu = results[OpenCV.name][0]
    lines = [
        f"# BGR arrays from {pixel_format} {width}x{height} at {fps:g} fps in the test VM: lumora "
        "against OpenCV",
        "",
        f"One run, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, on {described}, kernel "
        f"{platform.release()}, software-emulated VM on 2 host cores, OpenCV {cv2.__version__} "
        f"({cv2.getNumThreads()} threads), Python {platform.python_version()}. {WARMUP_FRAMES} "
        f"warm-up frames, then {frames} timed. CPU: the process's user+system time per delivered "
        "frame. Age: from the frame's arrival (lumora: its worker took it from the driver; "
        "OpenCV: the driver's time stamp) to the return of the read, with "
        f"{PROCESSING_S * 1000:g} ms of work per frame in the caller, {AGE_FRAMES} frames.",
        "",
        "| reader | fps | CPU ms/frame | CPU vs OpenCV | median age ms | max age ms |",
        "| --- | --- | --- | --- | --- | --- |",
    ]
    for name, (cpu, rate, ages) in results.items():
        lines.append(f"| {name} | {rate:.2f} | {cpu * 1000:.2f} | {cpu / opencv_cpu:.2f}x | "
                     f"{ages[len(ages) // 2] * 1000:.1f} | {ages[-1] * 1000:.1f} |")
    print("\n".join(lines), file=report)
    report.close()
    if rig:
        rig.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
