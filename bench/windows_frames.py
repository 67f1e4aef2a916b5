"""CPU per frame of one virtual camera (YUY2, 30 fps, paced) read through
the module, in the interpreter that runs it: run it on Linux and in the
Windows interpreter under Wine and compare (emulation makes the absolute
figures meaningless; the ratio is what counts).

    python bench/windows_frames.py linux.json
    scripts/windows-python.py run build/windows/windows-python -- bench\\windows_frames.py windows.json

Writes one JSON object to the file named (standard output carries the
module's trace lines): milliseconds of process CPU time (every thread:
the engine's reader, the camera's source, Python) per frame delivered, for
`getframe()` and for `readFrame(convert="BGR")`, at 640x480 and 1920x1080.
The camera describes itself (LUMORA_VIRTUAL_CAMERAS, inline).
"""

from __future__ import annotations

import json
import os
import platform
import sys
import time

SIZES = [(640, 480), (1920, 1080)]
FRAMES = 90  # three seconds at 30 fps
WAIT_MS = 2000


def describe() -> None:
    formats = [{"pixelFormat": "YUY2", "width": w, "height": h, "frameRate": 30} for w, h in SIZES]
    cameras = [{"name": "Bench Camera", "vendorId": "046D", "productId": "0825", "formats": formats}]
    os.environ["LUMORA_VIRTUAL_CAMERAS"] = json.dumps(cameras)


def cpu_ms_per_frame(take) -> float:
    take()  # the first frame after a start costs the rendering of the pattern
    started = time.process_time()
    frames = 0
    while frames < FRAMES:
        frames += take()
    return round((time.process_time() - started) / frames * 1000, 3)


def main() -> None:
    describe()
    import lumora  # after the description, which the first listing reads

    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,), "no virtual camera"
    results: dict[str, float] = {}
    try:
        for index, (width, height) in enumerate(SIZES):
            cam.selectFormat(index)

            def getframe() -> int:
                # getframe waits for the frame event; -17/-255 is no frame yet.
                return 1 if cam.getframe()[4] == 1 else 0

            def read_bgr() -> int:
                return 0 if cam.readFrame(WAIT_MS, convert="BGR") is None else 1

            results[f"getframe {width}x{height}"] = cpu_ms_per_frame(getframe)
            results[f"readFrame BGR {width}x{height}"] = cpu_ms_per_frame(read_bgr)
    finally:
        cam.closeDevice()
    report = {"platform": platform.platform(), "python": sys.version.split()[0], "cpu_ms_per_frame": results}
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        json.dump(report, out, indent=2)


if __name__ == "__main__":
    main()
