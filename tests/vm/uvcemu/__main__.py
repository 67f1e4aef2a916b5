"""python3 -m uvcemu [-v] CAMERA.json... : plugs the described cameras in.

Loads vhci-hcd and uvcvideo when needed, attaches each camera to a free
high-speed port of vhci-hcd, then prints one JSON line
{"ready": true, "cameras": [{"port": N}, ...]} on standard output. Commands
come as JSON lines on standard input, each answered by one JSON line:

  {"cmd": "state", "camera": 0}       plugged, streaming, counters, controls
  {"cmd": "writes", "camera": 0}      the control writes since the last ask
  {"cmd": "sent", "camera": 0}        [counter, picture index, monotonic time]
                                      of each frame begun since the last ask
  {"cmd": "reads", "camera": 0}       the controls of each GET_CUR since the last ask
  {"cmd": "unplug", "camera": 0}      the cable is pulled
  {"cmd": "plug", "camera": 0}        plugged again (same port); with
                                      "fresh": true its controls are back at
                                      their defaults, as after a power loss
  {"cmd": "misbehave", "camera": 0, "case": "short-frame"}
        cases: stall-control (with "control": name; lasts until calm),
        fixed-interval (every probe answered at the frame's default
        interval; lasts until calm), short-frame, long-frame, bad-header,
        vanish-mid-frame (next frame)
  {"cmd": "calm", "camera": 0}        behave again
  {"cmd": "quit"}                     unplug everything and end

End of input ends it too. Needs root (the attach and modprobe).
"""

from __future__ import annotations

import argparse
import json
import os
import select
import sys
import time

from . import usbip
from .camera import EmulatedCamera
from .description import load

# How long a port may take to come free after an unplug.
PORT_RELEASE_S = 30.0


def wait_port_free(port: int) -> None:
    deadline = time.monotonic() + PORT_RELEASE_S
    while not usbip.port_is_free(port):
        if time.monotonic() > deadline:
            raise RuntimeError(f"vhci port {port} stayed busy")
        time.sleep(0.01)


def answer(cameras: list[EmulatedCamera], command: dict) -> dict:
    name = command.get("cmd")
    if name == "quit":
        return {"ok": True}
    camera = cameras[command.get("camera", 0)]
    if name == "state":
        return {"ok": True, **camera.state()}
    if name == "writes":
        writes, camera.controls.writes = camera.controls.writes, []
        return {"ok": True, "writes": writes}
    if name == "sent":
        sent = list(camera.sent_log)
        camera.sent_log.clear()
        return {"ok": True, "sent": sent}
    if name == "reads":
        reads, camera.controls.reads = camera.controls.reads, []
        return {"ok": True, "reads": reads}
    if name == "unplug":
        camera.unplug()
        return {"ok": True}
    if name == "plug":
        if camera.sock is None:
            if command.get("fresh"):
                camera.controls.power_on()
            wait_port_free(camera.port)
            camera.plug(camera.port)
        return {"ok": True, "port": camera.port}
    if name == "misbehave":
        camera.misbehave(command["case"], command.get("control"))
        return {"ok": True}
    if name == "calm":
        camera.calm()
        return {"ok": True}
    raise ValueError(f"unknown command {name!r}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="uvcemu", description=__doc__.splitlines()[0])
    parser.add_argument("cameras", nargs="+", help="camera descriptions (files or JSON text)")
    parser.add_argument("-v", "--verbose", action="store_true", help="log to standard error")
    args = parser.parse_args(argv)

    cameras = [EmulatedCamera(load(source), i, args.verbose)
               for i, source in enumerate(args.cameras)]
    usbip.ensure_modules()
    free = usbip.free_high_speed_ports()
    if len(free) < len(cameras):
        raise RuntimeError(f"only {len(free)} free vhci ports")
    for camera, port in zip(cameras, free):
        camera.plug(port)
    out = sys.stdout
    out.write(json.dumps({"ready": True, "cameras": [{"port": c.port} for c in cameras]}) + "\n")
    out.flush()

    stdin = sys.stdin.fileno()
    pending = b""
    try:
        while True:
            now = time.monotonic()
            dues = [d for d in (c.due() for c in cameras) if d is not None]
            timeout = max(0.0, min(dues) - now) if dues else None
            plugged = [c for c in cameras if c.sock is not None]
            readable, _, _ = select.select([stdin, *plugged], [], [], timeout)
            for camera in plugged:
                if camera in readable and camera.sock is not None:
                    camera.on_readable()
            now = time.monotonic()
            for camera in cameras:
                camera.tick(now)
            if stdin in readable:
                data = os.read(stdin, 4096)
                if not data:
                    return 0
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if not line.strip():
                        continue
                    command = json.loads(line)
                    try:
                        reply = answer(cameras, command)
                    except (ValueError, RuntimeError, IndexError, KeyError) as error:
                        reply = {"ok": False, "error": str(error)}
                    out.write(json.dumps(reply) + "\n")
                    out.flush()
                    if command.get("cmd") == "quit":
                        return 0
    finally:
        for camera in cameras:
            camera.unplug()


if __name__ == "__main__":
    sys.exit(main())
