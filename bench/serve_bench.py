"""`lumora serve` streaming its preview to one headless Chromium: the
server's CPU time per second of wall time, the rate the page received and
the frames' age on arrival in the page, per stream. Prints a Markdown table.

    python bench/serve_bench.py [seconds] > bench/results/serve-$(date +%F).md

The server runs as `lumora serve` in a process of its own (its CPU time is
read from /proc), on a paced virtual camera; the browser is Debian's
chromium through chromedriver, as in the tests. The virtual camera draws its
frames in the server's process, so 640x480 and 1920x1080 are measured with nobody
watching too: the difference is the panel's work. The virtual camera's MJPG
frames are stamped noise of the size a camera's JPEG would have, not
pictures: they pass through the server as real ones would, but the browser
cannot draw them, so its decode work is not in the figures.
"""

from __future__ import annotations

import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

from selenium import webdriver

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WARM_UP_S = 3.0
CASES = [  # label, pixel format, width, height, what the server does ("" when nobody watches)
    ("640x480 YUY2 30 fps, no browser", "YUY2", 640, 480, ""),
    ("640x480 YUY2 30 fps", "YUY2", 640, 480, "encoded"),
    ("1280x720 YUY2 30 fps", "YUY2", 1280, 720, "encoded"),
    ("1920x1080 YUY2 30 fps, no browser", "YUY2", 1920, 1080, ""),
    ("1920x1080 YUY2 30 fps", "YUY2", 1920, 1080, "thinned to 960x540, encoded"),
    ("1920x1080 MJPG 30 fps, no browser", "MJPG", 1920, 1080, ""),
    ("1920x1080 MJPG 30 fps", "MJPG", 1920, 1080, "passed through"),
]
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def lumora_command() -> list[str]:
    script = Path(sys.executable).parent / "lumora"
    return [str(script)] if script.exists() else [sys.executable, "-m", "lumora_kit"]


def browser() -> Any:
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000"):
        options.add_argument(argument)
    return webdriver.Chrome(options=options, service=webdriver.ChromeService(CHROMEDRIVER))


def measure(driver: Any | None, pixel_format: str, width: int, height: int, seconds: float) -> dict[str, float]:
    description = {"cameras": [{
        "name": "Bench Camera", "vendorId": "046D", "productId": "0825", "pacing": "frameRate",
        "formats": [{"pixelFormat": pixel_format, "width": width, "height": height, "frameRate": 30}],
        "controls": [{"name": "brightness", "min": 0, "max": 255, "default": 128}],
    }]}  # fmt: skip
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(description, file)
    env = {**os.environ, "LUMORA_VIRTUAL_CAMERAS": file.name}
    server = subprocess.Popen([*lumora_command(), "serve", "0", "--port", "0"], env=env, stderr=subprocess.PIPE, text=True)
    try:
        assert server.stderr is not None
        line = server.stderr.readline()
        found = re.search(r"(http://\S+/)", line)
        assert found, line
        if driver is not None:
            driver.get(found.group(1))
        time.sleep(WARM_UP_S)
        before_cpu, before_wall = cpu_seconds(server.pid), time.monotonic()
        before_received = driver.execute_script("return window.lumoraPanel.received") if driver else 0
        time.sleep(seconds)
        cpu, wall = cpu_seconds(server.pid) - before_cpu, time.monotonic() - before_wall
        if driver is None:
            return {"cpu": cpu / wall}
        received = driver.execute_script("return window.lumoraPanel.received") - before_received
        ages = driver.execute_script("return window.lumoraPanel.ages.slice(-arguments[0])", received)
        driver.get("about:blank")
    finally:
        server.terminate()
        server.wait(30)
        os.unlink(file.name)
    ages.sort()
    return {
        "cpu": cpu / wall,
        "rate": received / wall,
        "age_median": statistics.median(ages),
        "age_p95": ages[int(0.95 * (len(ages) - 1))],
        "age_max": ages[-1],
    }


def encode_times() -> list[str]:
    """The preview encoder alone on a smooth picture (like the virtual
    camera's bars) and on a detailed one (gradients under heavy noise, the
    worst a camera sends), best of 5 runs of 20, in this process."""
    import numpy as np

    from lumora_kit.frame import Frame
    from lumora_kit.serve.preview import encode_preview

    rng = np.random.default_rng(1)
    rows = []
    for width, height in ((640, 480), (1280, 720), (1920, 1080)):
        yy, xx = np.mgrid[0:height, 0:width]
        smooth = np.stack([xx * 255 // width, yy * 255 // height], axis=2).astype(np.uint8)
        detailed = np.clip(smooth + rng.integers(-40, 40, smooth.shape), 0, 255).astype(np.uint8)
        cells = []
        for picture in (smooth, detailed):
            frame = Frame(picture, width, height, "YUY2", picture.size, 0, 0.0)
            jpeg, shown_width, shown_height = encode_preview(frame)
            best = float("inf")
            for _ in range(5):
                started = time.perf_counter()
                for _ in range(20):
                    encode_preview(frame)
                best = min(best, (time.perf_counter() - started) / 20)
            cells.append(f"{best * 1000:.1f} ms, {len(jpeg) // 1024} KiB")
        rows.append(f"| {width}x{height} YUY2 | {shown_width}x{shown_height} | {cells[0]} | {cells[1]} |")
    return rows


def load() -> str:
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    load_before = load()
    driver = browser()
    rows = []
    try:
        for label, pixel_format, width, height, work in CASES:
            result = measure(driver if work else None, pixel_format, width, height, seconds)
            if not work:
                rows.append(f"| {label} | reads only | {result['cpu'] * 100:.1f} % | | | | |")
                continue
            rows.append(
                f"| {label} | {work} | {result['cpu'] * 100:.1f} % | {result['rate']:.1f} | "
                f"{result['age_median']:.1f} | {result['age_p95']:.1f} | {result['age_max']:.1f} |"
            )
    finally:
        driver.quit()
    print(f"# lumora serve to one browser, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print()
    print(f"{os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}, "
          f"{seconds:g} s per stream after {WARM_UP_S:g} s of warm-up; load average before: {load_before}, "
          f"after: {load()}.")  # fmt: skip
    print()
    print("| stream | server's work | server CPU (of one core) | frames/s received | age median ms | age p95 ms | age max ms |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    print()
    print("The preview encoder alone (planes cut from YUY2, libjpeg-turbo at quality 80), per frame:")
    print()
    print("| frame | preview | smooth picture | detailed picture |")
    print("|---|---|---|---|")
    print("\n".join(encode_times()))


if __name__ == "__main__":
    main()
