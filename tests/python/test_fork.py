"""A process forked while a camera is open (os.fork, and multiprocessing,
which forks by default on Linux): in the child the inherited camera is gone,
so calls fail as with no camera open, OpenDevice opens afresh and the child
exits cleanly; the parent's camera streams on."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork(), which Windows lacks")


@pytest.fixture
def cameras(camera) -> str:
    """The description the forking scripts open: one camera, 320x240 UYVY."""
    formats = [{"pixelFormat": "UYVY", "width": 320, "height": 240}]
    return json.dumps({"cameras": [camera("A", formats)]})


# The parent's side of a fork: the child's exit code, or None (and the child
# killed) when it has not ended within a generous deadline.
_WAIT_FOR_CHILD = """
import os, sys, time

def wait_for_child(pid):
    deadline = time.monotonic() + 60
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            print("child hung", file=sys.stderr)
            return None
        time.sleep(0.01)
"""

# How the parent takes its frames before and after the fork. Through
# readFrame the engine keeps the newest sample of the run uncopied, lent by
# the device, at the fork.
TAKERS = {
    "getframe": """
def frame(cam):
    for _ in range(100):
        code = cam.getframe()[4]
        if code != -255:
            return code
    return code
""",
    "readFrame": """
def frame(cam):
    return 1 if cam.readFrame(timeoutMs=5000) is not None else 0
""",
}

# Opens the camera, takes a frame, forks; the child runs CHILD and exits
# through the interpreter's normal exit; the parent checks that the child
# ended well within a generous deadline and that its own camera still streams.
_SCRIPT = _WAIT_FOR_CHILD + """
import os, sys, time
import lumora
{taker}

cam = lumora.Cam()
assert cam.OpenDevice(0) == (1,)
assert frame(cam) == 1
pid = os.fork()
if pid == 0:
    cam = lumora.Cam()
{child}
    sys.exit(0)
status = wait_for_child(pid)
if status is None:
    sys.exit(3)
print("child status", status, file=sys.stderr)
assert frame(cam) == 1
assert cam.getFormat() == (True, 320, 240)
assert cam.closeDevice() == (True,)
print("parent ok", file=sys.stderr)
"""

CHILD_CALLS = {
    "exit without a call": "pass",
    "closeDevice": "assert cam.closeDevice() == (True,)",
    "getframe": "assert cam.getframe() == (None, None, None, None, -17)",
    "getFormat": "assert cam.getFormat() == (None, None)",
    "setFormat": "assert cam.setFormat(320, 240, 'UYVY') == (False,)",
    "getCameraProperties": "assert cam.getCameraProperties(0) == (None, None, None, None)",
    "OpenDevice afresh": """
    assert cam.OpenDevice(0) == (1,)
    assert frame(cam) == 1
    assert cam.setFormat(320, 240, 'UYVY') == (True,)
    assert frame(cam) == 1
    assert cam.closeDevice() == (True,)""",
}


def run_forking(child: str, cameras: str,
                taker: str = "getframe") -> subprocess.CompletedProcess:
    code = _SCRIPT.format(child=textwrap.indent(textwrap.dedent(child).strip(), "    "),
                          taker=TAKERS[taker])
    env = dict(os.environ, LUMORA_VIRTUAL_CAMERAS=cameras)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=180)


@pytest.mark.parametrize("taker", TAKERS)
@pytest.mark.parametrize("child", CHILD_CALLS.values(), ids=CHILD_CALLS.keys())
def test_forked_child_finds_no_camera_and_the_parent_keeps_its_own(child, taker, cameras):
    result = run_forking(child, cameras, taker)
    assert "child status 0" in result.stderr.splitlines(), result.stderr
    # Standard output carries the module's progress lines; ours go to stderr.
    assert "parent ok" in result.stderr.splitlines(), result.stderr
    assert result.returncode == 0, result.stderr


_MULTIPROCESSING_SCRIPT = """
import multiprocessing
import sys
import lumora

def child(queue):
    cam = lumora.Cam()
    results = [cam.getframe()[4], cam.OpenDevice(0)]
    code = -255
    for _ in range(100):
        code = cam.getframe()[4]
        if code != -255:
            break
    results.append(code)
    results.append(cam.closeDevice())
    queue.put(results)

if __name__ == "__main__":
    cam = lumora.Cam()
    assert cam.OpenDevice(0) == (1,)
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    process = context.Process(target=child, args=(queue,))
    process.start()
    print(queue.get(timeout=60), file=sys.stderr)
    process.join(60)
    print("exit", process.exitcode, file=sys.stderr)
    assert cam.getFormat() == (True, 320, 240)
    cam.closeDevice()
"""


def test_multiprocessing_child_opens_its_own_camera(tmp_path, cameras):
    script = tmp_path / "fork_child.py"
    script.write_text(_MULTIPROCESSING_SCRIPT)
    env = dict(os.environ, LUMORA_VIRTUAL_CAMERAS=cameras)
    result = subprocess.run([sys.executable, str(script)], env=env, capture_output=True,
                            text=True, timeout=180)
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert "[-17, (1,), 1, (True,)]" in lines, result.stderr
    assert "exit 0" in lines, result.stderr


# Another thread waits inside readFrame (an operation, with the interpreter
# lock released) when the main thread forks; a frame read before the fork is
# still held. The child must neither hang on the operations lock the waiting
# thread held nor lose the frame's bytes.
_FORK_DURING_OPERATION = _WAIT_FOR_CHILD + """
import os, sys, threading, time
import lumora
from virtual_frames import stamp_counter

cam = lumora.Cam()
assert cam.OpenDevice(0) == (1,)
held = cam.readFrame(timeoutMs=5000)
assert held is not None
before = bytes(memoryview(held))
stamp_counter(before)

inside = threading.Event()
stop = threading.Event()
def wait_for_frames():
    while not stop.is_set():
        inside.set()
        cam.readFrame(timeoutMs=2000)
waiter = threading.Thread(target=wait_for_frames)
waiter.start()
inside.wait(10)
time.sleep(0.3)  # let the waiter get inside the native wait

pid = os.fork()
if pid == 0:
    child = lumora.Cam()
    assert child.OpenDevice(0) == (1,)
    assert child.getFormat() == (True, 160, 120)
    child.readFrame(timeoutMs=100)
    assert bytes(memoryview(held)) == before
    assert child.closeDevice() == (True,)
    os._exit(0)
status = wait_for_child(pid)
stop.set()
waiter.join(30)
print("child status", status, file=sys.stderr)
cam.closeDevice()
"""


def test_fork_while_another_thread_is_inside_an_operation(camera):
    # A slow camera, so that the waiting thread stays inside readFrame.
    slow = {"cameras": [camera("A", [{"pixelFormat": "UYVY", "width": 160, "height": 120,
                                      "frameRate": [1, 2]}])]}
    env = dict(os.environ, LUMORA_VIRTUAL_CAMERAS=json.dumps(slow),
               PYTHONPATH=os.pathsep.join([os.path.dirname(__file__),
                                           os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run([sys.executable, "-c", _FORK_DURING_OPERATION], env=env,
                            capture_output=True, text=True, timeout=180)
    assert "child status 0" in result.stderr.splitlines(), result.stderr
    assert result.returncode == 0, result.stderr
