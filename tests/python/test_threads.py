"""Threads: every call that waits or reaches the camera lets other Python
threads run meanwhile, and calls from several threads at once never
overlap inside the module."""

from __future__ import annotations

import threading
import time

import pytest

import lumora
from virtual_frames import stamp_counter

BRIGHTNESS = 0
# Stamps of the other thread must fall this far inside the call: a call that
# kept the interpreter lock lets the other thread run only just before it
# begins or just after it ends (one switch interval, 5 ms).
MARGIN_S = 0.03
ROUNDS = 150


@pytest.fixture
def idle_camera(describe, camera, fmt):
    """An open virtual camera that does not stream (its format was refused),
    so every wait for a frame runs to its end."""
    describe(
        camera(
            "Threads",
            [fmt("UYVY", 160, 120), fmt("Y8", 160, 120)],
            controls=[{"name": "brightness", "min": 0, "max": 255, "default": 128}],
            pacing="unpaced",
        )
    )
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    yield cam
    cam.closeDevice()
    cam.closeDevice()


@pytest.mark.parametrize(
    "call",
    [lambda cam: cam.readFrame(timeoutMs=300), lambda cam: cam.getframe()],
    ids=["readFrame", "getframe"],
)
def test_another_thread_runs_while_a_call_waits(idle_camera, call):
    assert idle_camera.setFormat(1280, 720, "UYVY") == (False,)
    # A frame signal left pending by the run before the refused format
    # answers at once (-17); take it, so the call measured waits its full time.
    idle_camera.getframe()
    stamps: list[float] = []
    stop = threading.Event()

    def count() -> None:
        while not stop.is_set():
            stamps.append(time.monotonic())

    counter = threading.Thread(target=count)
    counter.start()
    try:
        while not stamps:
            time.sleep(0.001)
        start = time.monotonic()
        call(idle_camera)
        end = time.monotonic()
    finally:
        stop.set()
        counter.join()
    assert any(start + MARGIN_S < stamp < end - MARGIN_S for stamp in stamps)


def test_threads_reading_and_changing_the_camera_at_once(idle_camera):
    cam = idle_camera
    assert cam.setFormat(160, 120, "UYVY") == (True,)
    errors: list[BaseException] = []
    verified = 0

    def reader() -> None:
        nonlocal verified
        try:
            for i in range(ROUNDS):
                if i % 2:
                    cam.getframe()
                    continue
                frame = cam.readFrame(timeoutMs=20)
                if frame is not None:
                    stamp_counter(bytes(frame))
                    verified += 1
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    def changer() -> None:
        try:
            prop = lumora.UVCProp()
            for i in range(ROUNDS):
                assert cam.getUVCControl(BRIGHTNESS, prop)[0] == "Ok"
                assert cam.setUVCControl(BRIGHTNESS, i % 256, False) == (lumora.Result.Ok,)
                cam.getFormat()
                cam.getCameraProperties(i % 2)
                if i % 10 == 0:
                    cam.setFormat(160, 120, "Y8" if i % 20 else "UYVY")
        except BaseException as error:
            errors.append(error)

    threads = [threading.Thread(target=reader), threading.Thread(target=changer)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert verified > 0
