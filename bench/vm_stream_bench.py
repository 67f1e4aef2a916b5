"""`lumora stream` against a specialist's GStreamer pipeline in the test VM,
on the same emulated UVC camera under uvcvideo (bench/vm_stream_camera.json,
played by tests/vm/uvcemu): server CPU per frame, and glass-to-glass latency
from the moment the camera begins sending a frame to the moment a client in
another process has it (median, p99). Prints a Markdown report.

    tests/vm/run-in-vm python3 bench/vm_stream_bench.py [seconds [rounds [case]]] > bench/results/vm-stream-$(date +%F).md

The servers, each a process of its own serving the camera's node on loopback:
- lumora: `lumora stream NODE --format F --size WxH --fps N --rtsp 127.0.0.1:0`;
- specialist: gst-rtsp-server's test-launch written in Python, a shared media
  factory with `v4l2src ! image/jpeg,... ! rtpjpegpay` (MJPG passed through)
  or `v4l2src ! video/x-raw,format=YUY2,... ! videoconvert ! x264enc
  tune=zerolatency speed-preset=ultrafast ! rtph264pay` (YUY2 encoded, with
  the encoder settings lumora uses).
A client (PyAV, TCP) reads each stream. A frame is known by its picture: the
camera cycles through its distinct pictures (one second's worth) and logs
when it begins sending each frame, on the VM's one monotonic clock. JPEG
frames are matched by their scan as the packet arrives (decoding 1080p under
emulation would time the client, not the server); H.264 frames are decoded
and matched to the picture whose luma is nearest. Server CPU is the server
process's user+system time over the measured window, per frame the client got.
The window opens after a warm-up, once the client has caught up with what
queued while it started. Last, the camera read alone is timed as the floor
under each server: lumora's `Camera.read()` in a loop, `v4l2src ! fakesink`.
Everything is emulated (TCG): read the ratios, not the absolute figures.
"""

from __future__ import annotations

import bisect
import hashlib
import json
import os
import platform
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "vm"))
sys.path.insert(0, str(ROOT / "tests" / "kit"))
CAMERA = HERE / "vm_stream_camera.json"
# Long enough for the client to have caught up with what its RTSP reader
# buffered while the stream started.
WARM_UP_S = 5.0
# (format, width, height, fps): the camera's modes, nearest to MJPG 1080p30
# and YUY2 720p30 that the emulated camera keeps up with.
CASES = [("MJPG", 1920, 1080, 30), ("YUY2", 1280, 720, 10), ("YUY2", 640, 360, 30)]
KINDS = ("specialist", "lumora")
DEADLINE_S = 120.0
# Every how many rows and columns the luma is compared.
LUMA_STEP = 8
BITRATE_KBPS = 4000


def launch_line(node: str, pixel_format: str, width: int, height: int, fps: int) -> str:
    size = f"width={width},height={height},framerate={fps}/1"
    if pixel_format == "MJPG":
        return f"( v4l2src device={node} ! image/jpeg,{size} ! rtpjpegpay name=pay0 pt=26 )"
    return (f"( v4l2src device={node} ! video/x-raw,format=YUY2,{size} ! videoconvert ! video/x-raw,format=I420 "
            f"! x264enc tune=zerolatency speed-preset=ultrafast bitrate={BITRATE_KBPS} key-int-max={fps} "
            "! rtph264pay name=pay0 pt=96 config-interval=-1 )")  # fmt: skip


def specialist(launch: str) -> None:
    """The specialist's server: prints its URL, serves until SIGTERM."""
    from lumora_kit.stream.gstreamer import load

    g = load()
    factory = g.GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    server = g.GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    server.get_mount_points().add_factory("/cam", factory)
    server.attach(None)
    loop = g.GLib.MainLoop()
    g.GLib.unix_signal_add(g.GLib.PRIORITY_HIGH, signal.SIGTERM, lambda: loop.quit() or False)
    print(f"rtsp://127.0.0.1:{server.get_bound_port()}/cam", flush=True)
    loop.run()


def capture(kind: str, node: str, pixel_format: str, width: int, height: int, fps: int, seconds: float) -> None:
    """The floor under each server: the camera read and nothing else, by
    lumora (the kit's Camera.read, as lumora stream reads) or by v4l2src
    into a fakesink. Prints frames and CPU seconds over the window."""
    frames = [0]
    if kind == "lumora":
        from lumora_kit import Camera

        with Camera(node) as cam:
            cam.set_format(width, height, pixel_format, fps=fps)
            end = time.monotonic() + WARM_UP_S
            while time.monotonic() < end:
                cam.read()
            start = cpu_seconds(os.getpid())
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                cam.read()
                frames[0] += 1
            cpu = cpu_seconds(os.getpid()) - start
    else:
        from lumora_kit.stream.gstreamer import load

        g = load()
        caps = "image/jpeg" if pixel_format == "MJPG" else "video/x-raw,format=YUY2"
        pipeline = g.Gst.parse_launch(f"v4l2src device={node} ! {caps},width={width},height={height},"
                                      f"framerate={fps}/1 ! fakesink name=sink sync=false")  # fmt: skip
        counting = [False]

        def count(_pad: Any, _info: Any) -> Any:
            if counting[0]:
                frames[0] += 1
            return g.Gst.PadProbeReturn.OK

        pipeline.get_by_name("sink").get_static_pad("sink").add_probe(g.Gst.PadProbeType.BUFFER, count)
        pipeline.set_state(g.Gst.State.PLAYING)
        time.sleep(WARM_UP_S)
        start = cpu_seconds(os.getpid())
        counting[0] = True
        time.sleep(seconds)
        counting[0] = False
        cpu = cpu_seconds(os.getpid()) - start
        pipeline.set_state(g.Gst.State.NULL)
    print(json.dumps({"frames": frames[0], "cpu_s": cpu}))


def cpu_seconds(pid: int) -> float:
    """User+system time of process `pid`, all its threads."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def client(url: str, pid: int, seconds: float, keys_path: str, fps: int) -> None:
    """Reads the stream for WARM_UP_S, then until it has caught up with
    what was queued while it started (a packet it had to wait for), then
    `seconds` more; prints one JSON object: each measured frame's picture
    index and time, and the server's CPU seconds over the measured window."""
    import warnings

    import av
    import numpy

    from rtsp_client import scan_of

    warnings.simplefilter("ignore")
    if keys_path.endswith(".json"):
        scans = json.loads(Path(keys_path).read_text())
        lumas = None
    else:
        lumas = numpy.load(keys_path).astype(numpy.int16)
    # As a low-latency viewer opens it: what FFmpeg read to learn the stream is
    # not played late afterwards.
    container = av.open(url, options={"rtsp_transport": "tcp", "fflags": "nobuffer"}, timeout=DEADLINE_S)
    stream = container.streams.video[0]
    frames: list[tuple[int, float]] = []
    first = window_start = cpu_start = None
    caught_up = False
    packets = container.demux(stream)
    while True:
        asked = time.monotonic()
        packet = next(packets, None)
        if packet is None:
            break
        if first is not None and time.monotonic() - first >= WARM_UP_S:
            # (or long after: a server that never keeps up is measured too)
            caught_up = caught_up or time.monotonic() - asked > 0.4 / fps or time.monotonic() - first > 3 * WARM_UP_S
        if packet.size == 0:
            continue
        if lumas is None:
            got = [(scans.get(hashlib.sha256(scan_of(bytes(packet))).hexdigest(), -1), time.monotonic())]
        else:
            got = []
            for frame in packet.decode():
                now = time.monotonic()
                plane = frame.planes[0]
                luma = numpy.frombuffer(plane, numpy.uint8).reshape(frame.height, plane.line_size)
                sample = luma[::LUMA_STEP, : frame.width : LUMA_STEP].astype(numpy.int16)
                got.append((int(numpy.abs(lumas - sample).mean(axis=(1, 2)).argmin()), now))
        for index, now in got:
            if first is None:
                first = now
            if window_start is None and caught_up:
                window_start, cpu_start = now, cpu_seconds(pid)
            if window_start is not None:
                frames.append((index, now))
        if window_start is not None and time.monotonic() - window_start >= seconds:
            break
    cpu = cpu_seconds(pid) - cpu_start
    container.close()
    print(json.dumps({"frames": frames, "cpu_s": cpu, "window_s": frames[-1][1] - frames[0][1]}))


def picture_keys(case: tuple[str, int, int, int], description: dict[str, Any], scratch: Path) -> Path:
    """What the client knows each picture by: the JPEG scans' SHA-256, or
    the raw pictures' luma, sampled."""
    import numpy

    from rtsp_client import scan_of
    from uvcemu import pictures

    pixel_format, width, height, _fps = case
    count = description["pictures"]
    if pixel_format == "MJPG":
        made = pictures.jpeg_pictures(width, height, count, description.get("noise", 255))
        path = scratch / "scans.json"
        path.write_text(json.dumps({hashlib.sha256(scan_of(p)).hexdigest(): i for i, p in enumerate(made)}))
        return path
    lumas = []
    for index in range(count):
        raw = numpy.frombuffer(pictures.raw_picture(width, height, 2, index), numpy.uint8)
        lumas.append(raw.reshape(height, width * 2)[::LUMA_STEP, 0::2][:, ::LUMA_STEP])
    path = scratch / "lumas.npy"
    numpy.save(path, numpy.stack(lumas))
    return path


def start_server(kind: str, node: str, case: tuple[str, int, int, int]) -> tuple[subprocess.Popen[str], str]:
    pixel_format, width, height, fps = case
    if kind == "lumora":
        process = subprocess.Popen(
            [sys.executable, "-m", "lumora_kit", "stream", node, "--format", pixel_format, "--size",
             f"{width}x{height}", "--fps", str(fps), "--bitrate", str(BITRATE_KBPS), "--rtsp", "127.0.0.1:0"],
            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)  # fmt: skip
        line = process.stderr.readline()
        if " at rtsp://" not in line:
            raise RuntimeError(f"lumora stream did not start: {line}{process.stderr.read()}")
        return process, line.rsplit(" at ", 1)[1].strip()
    process = subprocess.Popen([sys.executable, __file__, "--specialist", launch_line(node, *case)],
                               stdout=subprocess.PIPE, text=True)  # fmt: skip
    return process, process.stdout.readline().strip()


def stop(process: subprocess.Popen[str]) -> None:
    process.send_signal(signal.SIGTERM)
    try:
        process.communicate(timeout=DEADLINE_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()


def measure(rig: Any, kind: str, case: tuple[str, int, int, int], keys: Path, seconds: float) -> dict[str, Any]:
    node = rig.node(0)
    server, url = start_server(kind, node, case)
    try:
        rig.sent(0)  # forget the frames before this run
        result = subprocess.run([sys.executable, __file__, "--client", url, str(server.pid), str(seconds), str(keys),
                                 str(case[3])],
                                capture_output=True, text=True, timeout=DEADLINE_S + 2 * seconds)  # fmt: skip
        if result.returncode:
            raise RuntimeError(f"the client failed: {result.stderr}")
        sent = rig.sent(0)
    finally:
        stop(server)
    got = json.loads(result.stdout)
    frames = got["frames"]
    began: dict[int, list[float]] = {}
    for _counter, index, at in sent:
        began.setdefault(index, []).append(at)
    latencies = []
    for index, arrived in frames:
        times = began.get(index, [])
        position = bisect.bisect_right(times, arrived)
        if position:
            latencies.append(1000 * (arrived - times[position - 1]))
    latencies.sort()
    camera_s = sent[-1][2] - sent[0][2] if len(sent) > 1 else 0
    return {
        "fps": (len(frames) - 1) / got["window_s"],
        "camera_fps": (len(sent) - 1) / camera_s if camera_s else 0,
        "cpu_ms": 1000 * got["cpu_s"] / max(1, len(frames) - 1),
        "matched": f"{len(latencies)}/{len(frames)}",
        "median": statistics.median(latencies) if latencies else float("nan"),
        "p99": latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))] if latencies else float("nan"),
    }


def measure_capture(rig: Any, kind: str, case: tuple[str, int, int, int], seconds: float) -> float:
    """CPU ms per frame of the camera read alone."""
    result = subprocess.run([sys.executable, __file__, "--capture", kind, rig.node(0), *map(str, case), str(seconds)],
                            capture_output=True, text=True, timeout=DEADLINE_S + 2 * seconds)  # fmt: skip
    if result.returncode:
        raise RuntimeError(f"the {kind} capture failed: {result.stderr}")
    got = json.loads(result.stdout)
    return 1000 * got["cpu_s"] / max(1, got["frames"])


def main() -> None:
    from uvc_rig import Rig

    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    only = sys.argv[3] if len(sys.argv) > 3 else ""  # e.g. "640x360": the cases whose label has it
    description = json.loads(CAMERA.read_text())
    subprocess.run(["modprobe", "-r", "vivid"], check=False)
    rig = Rig([CAMERA])
    try:
        print(f"# lumora stream against a specialist's GStreamer pipeline in the test VM, "
              f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")  # fmt: skip
        print()
        print(f"Emulated UVC camera ({CAMERA.name}) under uvcvideo, kernel {platform.release()}, {os.cpu_count()} "
              f"emulated cores, Python {platform.python_version()}; {seconds:g} s per run after {WARM_UP_S:g} s of "
              "warm-up, from the moment the client has caught up with what queued while it started; one client over TCP in its own process. Latency: from the camera beginning to send a frame "
              "to the client having it (MJPG: the packet whole; H.264: the picture decoded).")  # fmt: skip
        print()
        print("| case | server | camera fps | client fps | server CPU per frame (ms) | latency median (ms) "
              "| latency p99 (ms) | frames matched |")
        print("|---|---|---|---|---|---|---|---|")
        floors = []
        for case in CASES:
            label = f"{case[0]} {case[1]}x{case[2]} {case[3]} fps"
            if only not in label:
                continue
            with tempfile.TemporaryDirectory() as scratch:
                keys = picture_keys(case, description, Path(scratch))
                for round_ in range(rounds):
                    # Each server goes first in every other round: a host whose load
                    # drifts favours neither.
                    for kind in KINDS if round_ % 2 == 0 else reversed(KINDS):
                        row = measure(rig, kind, case, keys, seconds)
                        print(f"| {label} | {kind} | {row['camera_fps']:.1f} | {row['fps']:.1f} | {row['cpu_ms']:.2f} "
                              f"| {row['median']:.1f} | {row['p99']:.1f} | {row['matched']} |", flush=True)  # fmt: skip
            floors.append((label, [measure_capture(rig, kind, case, seconds) for kind in KINDS]))
        print()
        print("The camera read alone, under each server: CPU per frame (ms) of lumora's `Camera.read()` in a loop, "
              "and of `v4l2src ! fakesink`.")
        print()
        print("| case | v4l2src ! fakesink | lumora Camera.read |")
        print("|---|---|---|")
        for label, (gst, lumora) in floors:
            print(f"| {label} | {gst:.2f} | {lumora:.2f} |")
    finally:
        rig.close()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--specialist":
        specialist(sys.argv[2])
    elif len(sys.argv) > 1 and sys.argv[1] == "--capture":
        capture(sys.argv[2], sys.argv[3], sys.argv[4], *map(int, sys.argv[5:8]), float(sys.argv[8]))
    elif len(sys.argv) > 1 and sys.argv[1] == "--client":
        client(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], int(sys.argv[6]))
    else:
        main()
