"""`lumora stream`'s RTSP server against the pipeline a GStreamer specialist
writes for the same camera: server CPU time per frame, and for MJPG the
latency from a frame's capture to the moment a client in another process has
its packet (median and p99). Prints a Markdown table.

    python bench/stream_bench.py [seconds] > bench/results/stream-$(date +%F).md

Both servers run in a process of their own on the same paced virtual camera,
read through the kit, on GStreamer's RTSP server:
- lumora: `lumora_kit.stream.RtspServer` (capture times as RTP timestamps,
  a two-frame leaky source, its reader thread);
- specialist: `( appsrc is-live=true do-timestamp=true ! rtpjpegpay )`, or
  `videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast !
  rtph264pay` for raw frames, in a media factory, fed by a plain loop of
  `cam.read()` and `push-buffer` (GStreamer stamps arrival, not capture).
The virtual camera draws its frames in the server's process: the same work
in both, so the difference is the servers'. A client (PyAV, TCP) reads each
stream; a frame's JPEG scan is matched to the server's log of scans and
capture times, on the machine's one monotonic clock. H.264's latency is not
matched frame by frame (its pictures carry no mark), so only CPU is given.
"""

from __future__ import annotations

import hashlib
import json
import os
import platform
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Any

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "kit"))
WARM_UP_S = 2.0
CASES = [("MJPG", 1920, 1080, 30), ("YUY2", 1280, 720, 30)]


def _camera_description(pixel_format: str, width: int, height: int, rate: int) -> str:
    return json.dumps({"cameras": [{
        "name": "Bench", "pacing": "frameRate",
        "devicePath": "\\\\?\\USB#VID_046D&PID_0825&MI_00#BENCH#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
        "formats": [{"pixelFormat": pixel_format, "width": width, "height": height, "frameRate": rate}],
    }]})  # fmt: skip


def serve(kind: str, seconds: float, log_path: str) -> None:
    """The server process: serves camera 0 until `seconds` pass, then writes
    its log (scans and capture times, CPU time, frames)."""
    import lumora_kit
    from lumora_kit.stream import RtspServer
    from lumora_kit.stream.gstreamer import load
    from rtsp_client import scan_of

    sent: dict[str, float] = {}
    read = [0]
    with lumora_kit.Camera(0) as cam:
        fmt = cam.format

        def note(frame: Any) -> None:
            read[0] += 1
            if frame.pixel_format == "MJPG":
                sent[hashlib.sha256(scan_of(frame.image.tobytes())).hexdigest()] = frame.timestamp

        if kind == "lumora":
            class Noted:
                format, info = cam.format, cam.info

                def read(self, timeout: float | None = None) -> Any:
                    frame = cam.read(timeout)
                    note(frame)
                    return frame

            server = RtspServer("127.0.0.1", 0)
            server.add_camera(Noted(), "cam0")
            server.start()
            url = server.urls()["cam0"]
            run, stop = server.run, server.stop
        else:
            g = load()
            rate = f"{fmt.rate[0]}/{fmt.rate[1]}" if fmt.rate else "0/1"
            size = f"width={fmt.width},height={fmt.height},framerate={rate}"
            if fmt.pixel_format == "MJPG":
                launch = f"( appsrc name=src is-live=true format=time do-timestamp=true caps=image/jpeg,{size} ! rtpjpegpay name=pay0 pt=26 )"
            else:
                launch = (f"( appsrc name=src is-live=true format=time do-timestamp=true caps=video/x-raw,format=YUY2,{size} "
                          "! videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=4000 key-int-max=30 "
                          "! rtph264pay name=pay0 pt=96 config-interval=-1 )")  # fmt: skip
            sources: list[Any] = []
            factory = g.GstRtspServer.RTSPMediaFactory()
            factory.set_launch(launch)
            factory.set_shared(True)
            factory.connect("media-configure", lambda _f, media: sources.append(media.get_element().get_by_name("src")))
            server = g.GstRtspServer.RTSPServer()
            server.set_address("127.0.0.1")
            server.set_service("0")
            server.get_mount_points().add_factory("/cam0", factory)
            server.attach(None)
            url = f"rtsp://127.0.0.1:{server.get_bound_port()}/cam0"
            loop = g.GLib.MainLoop()

            def feed() -> None:
                while True:
                    frame = cam.read()
                    note(frame)
                    for source in list(sources):
                        source.emit("push-buffer", g.Gst.Buffer.new_wrapped(frame.image.tobytes()))

            threading.Thread(target=feed, daemon=True).start()
            run, stop = loop.run, loop.quit
        print(url, flush=True)
        start_cpu = resource.getrusage(resource.RUSAGE_SELF)
        started = time.monotonic()
        read[0] = 0
        threading.Timer(seconds, stop).start()
        run()
        end_cpu = resource.getrusage(resource.RUSAGE_SELF)
        wall = time.monotonic() - started
    cpu = (end_cpu.ru_utime + end_cpu.ru_stime) - (start_cpu.ru_utime + start_cpu.ru_stime)
    Path(log_path).write_text(json.dumps({"sent": sent, "cpu_s": cpu, "wall_s": wall, "read": read[0]}))


def client(url: str, seconds: float) -> list[tuple[str | None, float]]:
    """(scan hash or None, monotonic time the packet was whole) per frame."""
    import warnings

    import av

    from rtsp_client import scan_of

    warnings.simplefilter("ignore")
    container = av.open(url, options={"rtsp_transport": "tcp"}, timeout=10)
    stream = container.streams.video[0]
    got: list[tuple[str | None, float]] = []
    end = time.monotonic() + seconds
    for packet in container.demux(stream):
        if packet.size == 0:
            continue
        arrived = time.monotonic()
        if stream.codec_context.name == "mjpeg":
            got.append((hashlib.sha256(scan_of(bytes(packet))).hexdigest(), arrived))
        else:
            got += [(None, time.monotonic()) for _ in packet.decode()]
        if arrived > end:
            break
    container.close()
    return got


def measure(kind: str, case: tuple[str, int, int, int], seconds: float) -> dict[str, Any]:
    pixel_format, width, height, rate = case
    env = {**os.environ, "LUMORA_VIRTUAL_CAMERAS": _camera_description(pixel_format, width, height, rate)}
    with tempfile.TemporaryDirectory() as scratch:
        log = Path(scratch) / "server.json"
        server = subprocess.Popen([sys.executable, __file__, "--serve", kind, str(seconds + WARM_UP_S + 3), str(log)],
                                  stdout=subprocess.PIPE, text=True, env=env)  # fmt: skip
        assert server.stdout is not None
        url = server.stdout.readline().strip()
        got = client(url, seconds + WARM_UP_S)
        server.wait(timeout=60)
        result = json.loads(log.read_text())
    first = got[0][1]
    measured = [(h, t) for h, t in got if t - first >= WARM_UP_S]
    row: dict[str, Any] = {"cpu_ms_per_frame": 1000 * result["cpu_s"] / max(1, result["read"]),
                           "fps": (len(measured) - 1) / (measured[-1][1] - measured[0][1])}  # fmt: skip
    latencies = [1000 * (t - result["sent"][h]) for h, t in measured if h in result["sent"]]
    if latencies:
        latencies.sort()
        row["latency_median_ms"] = statistics.median(latencies)
        row["latency_p99_ms"] = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
    return row


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    print(f"# lumora stream against a specialist's GStreamer pipeline, {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print()
    print(f"{os.cpu_count()} cores, {platform.machine()}, Python {platform.python_version()}; {seconds:g} s per case "
          f"after {WARM_UP_S:g} s of warm-up; one client over TCP.")  # fmt: skip
    print()
    print("| case | server | CPU per frame (ms) | frames/s at the client | latency median (ms) | latency p99 (ms) |")
    print("|---|---|---|---|---|---|")
    for case in CASES:
        for kind in ("specialist", "lumora"):
            row = measure(kind, case, seconds)
            label = f"{case[0]} {case[1]}x{case[2]} {case[3]} fps"
            median = f"{row['latency_median_ms']:.2f}" if "latency_median_ms" in row else "n/a"
            p99 = f"{row['latency_p99_ms']:.2f}" if "latency_p99_ms" in row else "n/a"
            print(f"| {label} | {kind} | {row['cpu_ms_per_frame']:.2f} | {row['fps']:.1f} | {median} | {p99} |", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--serve":
        serve(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    else:
        main()
