"""Two emulated UVC cameras under uvcvideo known by what survives a replug:
serial number, USB port, node; opened by serial and by node, watched as one
is unplugged and plugged back, and reconnected by serial, not by index."""

from __future__ import annotations

import os
import re
import threading
from pathlib import Path

import pytest

import lumora_kit
from conftest import DESK, MJPEG
from lumora_kit import Camera, CameraDisconnectedError

SERIALS = ["EMU-DESK-1", "EMU-MJPEG-1"]
DEADLINE_S = 60.0  # generous: the emulated machine is slow


def test_both_cameras_are_listed_with_serial_node_and_port(uvc):
    cameras = lumora_kit.list_cameras()
    assert [c.serial for c in cameras] == SERIALS
    for index, camera in enumerate(cameras):
        assert camera.node == uvc.node(index)
        usb = Path(f"/sys/class/video4linux/{Path(camera.node).name}/device").resolve().parent
        assert camera.port == usb.name and re.fullmatch(r"\d+-\d+(\.\d+)*", camera.port), camera
        for link in (*camera.by_id, *camera.by_path):  # where udev made them
            assert os.path.realpath(link) == camera.node
    assert cameras[DESK].port != cameras[MJPEG].port


@pytest.mark.parametrize("which", ["serial=EMU-MJPEG-1", "node", "port"])
def test_a_camera_opens_by_serial_node_or_port(uvc, which):
    node = uvc.node(MJPEG)
    port = lumora_kit.find_camera(node).port
    name = {"node": node, "port": f"port={port}"}.get(which, which)
    with Camera(name) as cam:
        assert cam.info.serial == "EMU-MJPEG-1"
        assert cam.read(DEADLINE_S).pixel_format == "MJPG"


def test_watch_and_a_reconnecting_reader_follow_an_unplug(both_plugged):
    uvc = both_plugged
    events = lumora_kit.watch_cameras()
    with Camera(serial="EMU-MJPEG-1", reconnect=True) as cam:
        mode = cam.set_format(160, 120, "MJPG", fps=15)
        cam.controls["brightness"] = 77
        cam.read(DEADLINE_S)
        uvc.unplug(MJPEG)
        event = next(events)
        assert (event.kind, event.camera.serial) == ("removed", "EMU-MJPEG-1")
        with pytest.raises(CameraDisconnectedError, match="still waiting"):
            for _ in range(1000):
                cam.read(1.0)
        uvc.writes(MJPEG)  # forget the writes before the unplug
        # Plugged back while the reader waits for it, on another thread.
        # Its controls at their defaults, as a camera that lost power comes back.
        plugging = threading.Timer(0.5, uvc.plug, args=(MJPEG,), kwargs={"fresh": True})
        plugging.start()
        frame = cam.read(DEADLINE_S)
        plugging.join(DEADLINE_S)
        event = next(events)
        assert (event.kind, event.camera.serial) == ("added", "EMU-MJPEG-1")
        assert cam.reconnects == 1 and cam.info.serial == "EMU-MJPEG-1"
        assert (frame.pixel_format, frame.width, frame.height) == ("MJPG", 160, 120)
        assert cam.format == mode
        assert cam.controls["brightness"].value == 77
        assert any(w.get("value") == 77 for w in uvc.writes(MJPEG))
    events.close()
