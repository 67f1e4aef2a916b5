"""How long a call from a second thread waits while another thread loops
reads on a camera that sends nothing (each read waits its full 100 ms): the
getFormat and getControl waits, their median and worst, and how many of the
reader's reads each one waited for.

Prints a Markdown report.
"""

from __future__ import annotations

import json
import os
import platform
import statistics
import threading
import time

READ_MS = 100
CALLS = 50


def describe() -> None:
    os.environ["LUMORA_VIRTUAL_CAMERAS"] = json.dumps({"cameras": [{
        "name": "Bench", "vendorId": "046D", "productId": "0825", "pacing": "unpaced",
        "formats": [{"pixelFormat": "UYVY", "width": 160, "height": 120}],
        "controls": [{"name": "brightness", "min": 0, "max": 255, "default": 128}],
    }]})


def measure(cam, name: str, call) -> list[str]:
    reads = 0
    stop = threading.Event()

    def loop() -> None:
        nonlocal reads
        while not stop.is_set():
            cam.readFrame(READ_MS)
            reads += 1

    reader = threading.Thread(target=loop)
    reader.start()
    waits: list[float] = []
    overtaken: list[int] = []
    try:
        time.sleep(0.3)
        for _ in range(CALLS):
            before = reads
            start = time.monotonic()
            call()
            waits.append(time.monotonic() - start)
            overtaken.append(reads - before)
            time.sleep(0.013)
    finally:
        stop.set()
        reader.join()
    waits_ms = [w * 1000 for w in waits]
    return [f"| {name} | {statistics.median(waits_ms):.0f} | {max(waits_ms):.0f} "
            f"| {max(overtaken)} |"]


def main() -> None:
    describe()
    import lumora

    lumora.Cam.setConsoleTrace(False)
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    # A refused format leaves the camera idle: every read waits to its end.
    assert cam.setFormat(1280, 720, "UYVY") == (False,)
    print(f"# Operations lock: a call beside a looping {READ_MS} ms read\n")
    print(f"{os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}; "
          f"{CALLS} calls each.\n")
    print("| call | median wait (ms) | worst wait (ms) | most reads waited for |")
    print("|---|---|---|---|")
    for line in measure(cam, "getFormat", cam.getFormat):
        print(line)
    for line in measure(cam, "getControl", lambda: cam.getControl(0)):
        print(line)
    cam.closeDevice()


if __name__ == "__main__":
    main()
