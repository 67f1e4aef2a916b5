"""Starting a camera group's worker process without multiprocessing's
"spawn", which runs the program's main module again in every worker (a
script without an `if __name__ == "__main__":` guard would open its group
again in each, and a program read from standard input cannot be run again
at all). The worker is `python -m lumora_kit.camera_worker` instead, handed
its two pipe ends by inheritance and its camera over the request pipe."""

from __future__ import annotations

import multiprocessing
import os
import subprocess
import sys
from multiprocessing.connection import Connection
from pathlib import Path
from typing import Any

import lumora

from . import group_worker

_WORKER_MODULE = "lumora_kit.camera_worker"


class WorkerProcess:
    """A started worker, with the part of multiprocessing.Process the group uses."""

    def __init__(self, process: subprocess.Popen[bytes]) -> None:
        self._process = process

    @property
    def pid(self) -> int:
        return self._process.pid

    @property
    def exitcode(self) -> int | None:
        return self._process.poll()

    def is_alive(self) -> bool:
        return self._process.poll() is None

    def join(self, timeout: float | None = None) -> None:
        try:
            self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            pass

    def kill(self) -> None:
        if self._process.poll() is None:
            self._process.kill()

    def close(self) -> None:
        """Nothing to let go of once the worker has ended: it was reaped,
        and it kept no pipe of ours but the group's two."""


def start_worker(which: str | int, options: group_worker.WorkerOptions, name: str) -> tuple[WorkerProcess, Connection, Connection]:
    """Starts a worker for camera `which`: the process, the parent's end of
    its request pipe and the parent's end of its event pipe."""
    requests_in, requests_out = multiprocessing.Pipe(duplex=False)
    events_in, events_out = multiprocessing.Pipe(duplex=False)
    child_ends = (requests_in, events_out)
    try:
        handles = [_inheritable(end) for end in child_ends] + _tracker()
        process = subprocess.Popen(
            [sys.executable, "-m", _WORKER_MODULE, *map(str, handles)],
            stdin=subprocess.DEVNULL,
            env=_worker_environment(),
            **_passing(handles),
        )
    except BaseException:
        for end in (requests_in, requests_out, events_in, events_out):
            end.close()
        raise
    # Only the worker holds these ends now, so each side sees the other's end
    # close when it goes.
    for end in child_ends:
        end.close()
    requests_out.send((which, options, name))
    return WorkerProcess(process), requests_out, events_in


def worker_connections(arguments: list[str]) -> tuple[Connection, Connection]:
    """In the worker: its ends of the two pipes, from its command line; on
    POSIX also the parent's resource tracker, which it joins."""
    requests, events, *tracker = (int(argument) for argument in arguments)
    if tracker:
        _join_tracker(tracker[0])
    if sys.platform == "win32":
        from multiprocessing.connection import PipeConnection  # type: ignore[attr-defined]

        return PipeConnection(requests, writable=False), PipeConnection(events, readable=False)
    return Connection(requests, writable=False), Connection(events, readable=False)


def _tracker() -> list[int]:
    """POSIX: the parent's resource tracker, for the worker to share, as
    multiprocessing's own workers do. The worker makes each ring and the
    parent unlinks it once attached; one tracker sees both, so a ring is
    neither reported leaked nor unlinked twice, and one left by a worker
    killed before the parent attached is still removed at the end."""
    if sys.platform == "win32":
        return []
    from multiprocessing import resource_tracker

    resource_tracker.ensure_running()
    fd: int = resource_tracker.getfd()  # type: ignore[assignment]
    return [fd]


def _join_tracker(fd: int) -> None:
    from multiprocessing import resource_tracker

    # What multiprocessing's spawned children do with the tracker they inherit.
    resource_tracker._resource_tracker._fd = fd  # type: ignore[attr-defined]


def _inheritable(end: Connection) -> int:
    handle = end.fileno()
    if sys.platform == "win32":
        os.set_handle_inheritable(handle, True)
    return handle


def _passing(handles: list[int]) -> dict[str, Any]:
    """What Popen needs to hand exactly `handles` to the child."""
    if sys.platform == "win32":
        startup = subprocess.STARTUPINFO()
        startup.lpAttributeList = {"handle_list": handles}
        return {"startupinfo": startup, "close_fds": True}
    return {"pass_fds": tuple(handles)}


def _worker_environment() -> dict[str, str]:
    """This environment, with the folders this process found lumora and the
    kit in first on the worker's path (a program may have put them on its
    own sys.path only)."""
    environment = dict(os.environ)
    folders = [str(Path(lumora.__file__).resolve().parent), str(Path(__file__).resolve().parent.parent)]
    inherited = environment.get("PYTHONPATH")
    environment["PYTHONPATH"] = os.pathsep.join(dict.fromkeys([*folders, *([inherited] if inherited else [])]))
    return environment
