"""Several cameras at once, and recording them, on virtual cameras.

* A group: four cameras at 1280x720 YUY2, 30 fps, read with `group.read()`,
  in this process (threads, the default) and with a worker process per
  camera (`processes=True`): the matched sets per second, every camera's
  frames per second (its sequence numbers) and frames skipped, and the CPU
  time per frame of this process (its threads) and of the workers, against
  one `Camera` read alone.
* Latency: from a frame's arrival in the engine (its `arrival`) to the
  program holding it, for one `Camera`, for one camera in a group
  (`group[0].read()`), and for the four-camera group (the newest frame of
  each matched set): median and 99th percentile.
* Recording: two MJPG 1920x1080 30 fps cameras with `lumora_kit.record`:
  CPU seconds per second (parent and workers), frames written and dropped.

    python bench/group_bench.py [seconds]

Prints a Markdown report.
"""

from __future__ import annotations

import json
import os
import platform
import resource
import statistics
import sys
import tempfile
import time
import uuid

import lumora_kit

WIDTH, HEIGHT = 1280, 720


def describe(*cameras: dict) -> None:
    os.environ["LUMORA_VIRTUAL_CAMERAS"] = json.dumps({"cameras": list(cameras)})


def paced(name: str, pixel_format: str, width: int, height: int) -> dict:
    serial = uuid.uuid4().hex[:8].upper()
    return {
        "name": name, "pacing": "frameRate",
        "devicePath": f"\\\\?\\USB#VID_046D&PID_0825&MI_00#{serial}#{{65e8773d-8f56-11d0-a3b9-00a0c9223196}}\\global",
        "formats": [{"pixelFormat": pixel_format, "width": width, "height": height, "frameRate": [30, 1]}],
    }  # fmt: skip


def percentiles(values: list[float]) -> str:
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return f"{statistics.median(ordered) * 1000:.2f} ms | {p99 * 1000:.2f} ms"


def camera_latency(seconds: float) -> tuple[list[float], float]:
    """Latencies of one Camera read alone, and the CPU seconds per frame."""
    describe(paced("Alone", "YUY2", WIDTH, HEIGHT))
    latencies = []
    with lumora_kit.Camera(0) as cam:
        cam.read(5.0)
        cpu0 = time.process_time()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            frame = cam.read(2.0)
            latencies.append(time.monotonic() - frame.arrival)
        cpu = time.process_time() - cpu0
    return latencies, cpu / len(latencies)


def one_in_group_latency(seconds: float, processes: bool) -> list[float]:
    describe(paced("Alone", "YUY2", WIDTH, HEIGHT))
    latencies = []
    with lumora_kit.CameraGroup([0], processes=processes) as group:
        group[0].read(5.0)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            frame = group[0].read(2.0)
            latencies.append(time.monotonic() - frame.arrival)
    return latencies


def process_cpu(pid: int) -> float:
    """CPU seconds (user and system) of a process, from /proc."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def four_in_group(seconds: float, processes: bool) -> list[str]:
    describe(*[paced(f"Rig {n}", "YUY2", WIDTH, HEIGHT) for n in range(4)])
    latencies = []
    sets = []
    with lumora_kit.CameraGroup(range(4), processes=processes) as group:
        group.read(10.0)
        pids = [c.pid for c in group if c.pid is not None]
        workers0 = sum(process_cpu(p) for p in pids)
        cpu0, wall0 = time.process_time(), time.monotonic()
        end = wall0 + seconds
        while time.monotonic() < end:
            frames = group.read(2.0)
            latencies.append(time.monotonic() - max(f.arrival for f in frames))
            sets.append([(f.sequence, f.timestamp) for f in frames])
            del frames
        cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
        workers = sum(process_cpu(p) for p in pids) - workers0
        skipped = [c.dropped for c in group]
    lines = [
        f"Matched sets: {len(sets)} in {wall:.1f} s, {len(sets) / wall:.1f} per second.",
        "",
        "| camera | frames sent per second | frames in sets per second | skipped by the group |",
        "|---|---|---|---|",
    ]
    for n in range(4):
        (s0, t0), (s1, t1) = sets[0][n], sets[-1][n]
        lines.append(f"| {n} | {(s1 - s0) / (t1 - t0):.1f} | {len(sets) / wall:.1f} | {skipped[n]} |")
    frames = len(sets) * 4
    lines += [
        "",
        f"This process: {cpu:.2f} s CPU for {frames} frames, {cpu / frames * 1e6:.0f} µs per frame "
        f"({cpu / wall * 100:.1f} % of one core). Workers: {workers / frames * 1e6:.0f} µs per frame. "
        f"In all: {(cpu + workers) / frames * 1e6:.0f} µs per frame.",
    ]
    return lines + [f"| four cameras, `group.read()` (newest frame of the set), {kind(processes)} | {percentiles(latencies)} |"]


def kind(processes: bool) -> str:
    return "worker processes" if processes else "threads"


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def recording(seconds: float) -> list[str]:
    describe(*[paced(f"Jpeg {n}", "MJPG", 1920, 1080) for n in range(2)])
    with tempfile.TemporaryDirectory() as out:
        lumora_kit.record([0, 1], out, count=5)  # PyAV loaded
        # What opening and closing cost, taken off the recording's CPU time.
        cpu0, children0 = time.process_time(), children_cpu()
        short = lumora_kit.record([0, 1], out, count=5, force=True)
        fixed_cpu, fixed_workers = time.process_time() - cpu0, children_cpu() - children0
        cpu0, children0 = time.process_time(), children_cpu()
        summary = lumora_kit.record([0, 1], out, seconds=seconds, force=True)
        cpu, workers = time.process_time() - cpu0 - fixed_cpu, children_cpu() - children0 - fixed_workers
        sizes = [os.path.getsize(r.path) for r in summary.recordings]
    wall = summary.seconds
    lines = [
        f"Two MJPG 1920x1080 30 fps cameras, {seconds:g} s asked, {wall:.1f} s with opening and closing.",
        "",
        "| camera | frames written | dropped | file size |",
        "|---|---|---|---|",
    ]
    for r, size in zip(summary.recordings, sizes):
        lines.append(f"| {r.camera.index} | {r.frames} | {r.dropped} | {size / 1e6:.1f} MB |")
    seconds -= 5 / 30
    return lines + [
        "",
        f"CPU per second of recording, without opening and closing (a {short.seconds:.1f} s recording of "
        f"5 frames, taken off): parent {cpu / seconds:.3f} s, workers {workers / seconds:.3f} s, "
        f"{(cpu + workers) / seconds * 100:.1f} % of one core in all.",
    ]


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    print(f"# Camera groups and recording, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print()
    print(f"{os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}, "
          f"{seconds:g} s per case. Load average before: {' '.join(open('/proc/loadavg').read().split()[:3])}.")  # fmt: skip
    print()
    alone, alone_cpu = camera_latency(seconds)
    print(f"One `Camera` read alone: {alone_cpu * 1e6:.0f} µs CPU per frame.")
    print()
    table = ["| latency, arrival to the program | median | p99 |", "|---|---|---|",
             f"| one `Camera`, `read()` | {percentiles(alone)} |"]  # fmt: skip
    for processes in (False, True):
        print(f"## Four cameras, {WIDTH}x{HEIGHT} YUY2, 30 fps, in one group: {kind(processes)}")
        print()
        *lines, latency = four_in_group(seconds, processes)
        for line in lines:
            print(line)
        print()
        in_group = one_in_group_latency(seconds, processes)
        table += [latency, f"| one camera in a group, `group[0].read()`, {kind(processes)} | {percentiles(in_group)} |"]
        median = statistics.median(in_group) - statistics.median(alone)
        p99 = sorted(in_group)[int(len(in_group) * 0.99)] - sorted(alone)[int(len(alone) * 0.99)]
        table.append(f"| (a group of {kind(processes)} adds {median * 1000:.2f} ms at the median, {p99 * 1000:.2f} ms at p99) | | |")
    print("## Latency")
    print()
    for line in table:
        print(line)
    print()
    print("## Recording")
    print()
    for line in recording(seconds):
        print(line)
    print()
    print(f"Load average after: {' '.join(open('/proc/loadavg').read().split()[:3])}.")


if __name__ == "__main__":
    main()
