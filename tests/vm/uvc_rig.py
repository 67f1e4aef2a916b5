"""The test side of the emulated UVC cameras (tests/vm/uvcemu).

A Rig runs the emulator as a child process (its own interpreter, so the
camera keeps serving USB while a test blocks in lumora) and speaks its JSON
line protocol. Readiness is always an event: the emulator's ready line, a
node appearing or vanishing in sysfs; never a fixed sleep.
"""

from __future__ import annotations

import json
import os
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).parent
CAMERAS = HERE / "cameras"
VIDEO_CLASS = Path("/sys/class/video4linux")
# Generous: Python starts slowly in the emulated machine, and uvcvideo probes
# every control of a new camera.
START_DEADLINE_S = 120.0
NODE_DEADLINE_S = 60.0
REPLY_DEADLINE_S = 60.0


class Rig:
    def __init__(self, descriptions: list[Path]):
        self.descriptions = [json.loads(Path(d).read_text()) for d in descriptions]
        args = [sys.executable, "-m", "uvcemu", "-v", *map(str, descriptions)]
        # The emulator's own messages, for the failure reports of the tests.
        self.log = tempfile.NamedTemporaryFile(prefix="uvcemu-", suffix=".log")
        self.process = subprocess.Popen(args, cwd=HERE, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log)
        ready = self._line(START_DEADLINE_S)
        assert ready.get("ready"), ready
        self.ports = [c["port"] for c in ready["cameras"]]
        for index in range(len(descriptions)):
            self.wait_node(index)

    def log_tail(self, lines: int = 30) -> str:
        """The emulator's last messages and the kernel's."""
        text = Path(self.log.name).read_text(errors="replace").splitlines()
        kernel = subprocess.run(["dmesg"], capture_output=True, text=True).stdout.splitlines()
        return "\n".join(text[-lines:] + ["--- kernel:"] + kernel[-lines:])

    def _line(self, deadline_s: float) -> dict:
        ready, _, _ = select.select([self.process.stdout], [], [], deadline_s)
        if not ready:
            raise TimeoutError(f"the UVC emulator did not answer:\n{self.log_tail()}")
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the UVC emulator ended ({self.process.wait()}):\n"
                               f"{self.log_tail()}")
        return json.loads(line)

    def command(self, cmd: str, camera: int = 0, **fields) -> dict:
        self.process.stdin.write((json.dumps({"cmd": cmd, "camera": camera, **fields}) + "\n")
                                 .encode())
        self.process.stdin.flush()
        reply = self._line(REPLY_DEADLINE_S)
        assert reply.get("ok"), reply
        return reply

    def state(self, camera: int = 0) -> dict:
        return self.command("state", camera)

    def writes(self, camera: int = 0) -> list[dict]:
        return self.command("writes", camera)["writes"]

    def sent(self, camera: int = 0) -> list[tuple[int, int, float]]:
        """(counter, picture index, monotonic time) of each frame the camera
        began sending since the last ask."""
        return [tuple(entry) for entry in self.command("sent", camera)["sent"]]

    def reads(self, camera: int = 0) -> list[str]:
        """The control of each GET_CUR since the last ask."""
        return self.command("reads", camera)["reads"]

    def unplug(self, camera: int = 0) -> None:
        self.command("unplug", camera)
        self.wait_node(camera, present=False)

    def plug(self, camera: int = 0, fresh: bool = False) -> None:
        """Plugs the camera back in; `fresh`: with its controls at their
        defaults, as a camera that lost power does."""
        self.command("plug", camera, fresh=fresh)
        self.wait_node(camera)

    def misbehave(self, camera: int, case: str, **fields) -> None:
        self.command("misbehave", camera, case=case, **fields)

    def calm(self, camera: int = 0) -> None:
        self.command("calm", camera)

    def ids(self, camera: int) -> tuple[str, str]:
        d = self.descriptions[camera]
        return d["vendorId"].upper(), d["productId"].upper()

    def capture_node(self, camera: int) -> str | None:
        """/dev/videoN of the camera's capture node, if it exists now."""
        vendor, product = self.ids(camera)
        for node in sorted(VIDEO_CLASS.glob("video*")):
            try:
                # A node being removed vanishes between the listing and here.
                usb = (node / "device").resolve(strict=True).parent
                ids = ((usb / "idVendor").read_text().strip().upper(),
                       (usb / "idProduct").read_text().strip().upper())
                index = int((node / "index").read_text())
            except (OSError, ValueError):
                continue
            if ids == (vendor, product) and index == 0:
                return f"/dev/{node.name}"
        return None

    def node(self, camera: int) -> str:
        """/dev/videoN of the camera's capture node, which must exist."""
        node = self.capture_node(camera)
        assert node is not None, f"camera {camera} has no node:\n{self.log_tail()}"
        return node

    def wait_node(self, camera: int, present: bool = True) -> None:
        deadline = time.monotonic() + NODE_DEADLINE_S
        while (self.capture_node(camera) is not None) != present:
            if time.monotonic() > deadline:
                raise TimeoutError(f"camera {camera}'s node did not "
                                   f"{'appear' if present else 'go'}:\n{self.log_tail()}")
            time.sleep(0.02)
        if present:
            # The node exists before uvcvideo is done registering it.
            node = self.capture_node(camera)
            while not os.path.exists(node) and time.monotonic() < deadline:
                time.sleep(0.02)

    def close(self) -> None:
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b'{"cmd": "quit"}\n')
                self.process.stdin.flush()
                self.process.wait(timeout=REPLY_DEADLINE_S)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for camera in range(len(self.descriptions)):
            self.wait_node(camera, present=False)
        self.log.close()
