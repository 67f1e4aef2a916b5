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


# The operations lock is handed over in order: a call from a second thread
# waits for the read the looping thread is in, never for the reads it starts
# after. Counted by order, not by time: the reads that began after the call
# began and ended before it returned overtook it.
READ_WAIT_MS = 100
CALLS_BESIDE_READS = 20
BESIDE_READS = {
    "getFormat": lambda cam: cam.getFormat(),
    "getControl": lambda cam: cam.getControl(BRIGHTNESS),
    "getUVCControl": lambda cam: cam.getUVCControl(BRIGHTNESS, lumora.UVCProp()),
}


@pytest.mark.parametrize("call", BESIDE_READS.values(), ids=BESIDE_READS.keys())
def test_a_call_beside_a_looping_reader_waits_for_one_read_at_most(idle_camera, call):
    cam = idle_camera
    assert cam.setFormat(1280, 720, "UYVY") == (False,)
    begun = 0
    ended: list[int] = []
    stop = threading.Event()

    def loop_reads() -> None:
        nonlocal begun
        while not stop.is_set():
            begun += 1
            number = begun
            cam.readFrame(timeoutMs=READ_WAIT_MS)
            ended.append(number)

    reader = threading.Thread(target=loop_reads)
    reader.start()
    overtaken: list[int] = []
    try:
        while len(ended) < 2:
            time.sleep(0.01)
        for i in range(CALLS_BESIDE_READS):
            # Asked at a different point of the read each time.
            time.sleep(0.007 * (i % 15))
            first_after = begun + 1
            call(cam)
            overtaken.append(sum(1 for number in list(ended) if number >= first_after))
    finally:
        stop.set()
        reader.join()
    assert max(overtaken) <= 1, overtaken


# Eight threads on one streaming camera: two read, the others open and close
# it, change its format, write and read controls. Readers get frames in every
# round, and in turn: neither reader gets much less than the other (a frame
# goes to whichever reader's turn it is).
CROWD_ROUNDS = 3
CROWD_ROUND_S = 4.0
CROWD_FPS = 30
# Of the CROWD_FPS * CROWD_ROUND_S frames the camera sends in a round, each
# reader must get at least this many; the camera is closed or restarting
# part of the time.
CROWD_MIN_FRAMES = 10


@pytest.fixture
def streaming_camera(describe, camera, fmt):
    describe(
        camera(
            "Crowd",
            [fmt("UYVY", 160, 120, CROWD_FPS), fmt("Y8", 160, 120, CROWD_FPS)],
            controls=[{"name": "brightness", "min": 0, "max": 255, "default": 128}],
        )
    )
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    yield cam
    cam.closeDevice()


def _crowd_round(cam) -> list[int]:
    stop = threading.Event()
    frames = [0, 0]
    errors: list[BaseException] = []

    def guarded(work):
        def run() -> None:
            try:
                while not stop.is_set():
                    try:
                        work()
                    except RuntimeError as error:
                        # The opener closed the camera just then.
                        if "no camera is open" not in str(error):
                            raise
            except BaseException as error:  # reported by the main thread
                errors.append(error)

        return run

    def reader(slot: int):
        def read() -> None:
            frame = cam.readFrame(timeoutMs=200)
            if frame is not None:
                frames[slot] += 1

        return read

    def reopen() -> None:
        cam.closeDevice()
        cam.OpenDevice(0)
        stop.wait(0.5)

    def change_format() -> None:
        cam.setFormat(160, 120, "Y8")
        stop.wait(0.3)
        cam.setFormat(160, 120, "UYVY")
        stop.wait(0.3)

    def write_controls() -> None:
        cam.setUVCControl(BRIGHTNESS, 100, False)
        cam.setUVCControl(BRIGHTNESS, 150, False)

    def read_controls() -> None:
        cam.getUVCControl(BRIGHTNESS, lumora.UVCProp())
        cam.getControl(BRIGHTNESS)

    def ask_format() -> None:
        cam.getFormat()
        cam.getCameraProperties(0)

    work = [reader(0), reader(1), reopen, change_format, write_controls, write_controls,
            read_controls, ask_format]
    threads = [threading.Thread(target=guarded(job)) for job in work]
    for thread in threads:
        thread.start()
    time.sleep(CROWD_ROUND_S)
    stop.set()
    for thread in threads:
        thread.join()
    assert errors == []
    # Left open and streaming for the next round.
    cam.OpenDevice(0)
    cam.setFormat(160, 120, "UYVY")
    return frames


def test_eight_threads_on_one_camera_never_starve_its_readers(streaming_camera):
    lumora.Cam.setConsoleTrace(False)
    try:
        rounds = [_crowd_round(streaming_camera) for _ in range(CROWD_ROUNDS)]
    finally:
        lumora.Cam.setConsoleTrace(True)
    assert all(min(frames) >= CROWD_MIN_FRAMES for frames in rounds), rounds
    assert all(4 * min(frames) >= 3 * max(frames) for frames in rounds), rounds
