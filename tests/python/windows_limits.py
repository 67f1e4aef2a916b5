"""What the suites cannot show on Windows (the official interpreter under
Wine, scripts/windows-test.sh), each with its reason; docs/windows.md says
more.

Faults: on Linux every platform call beneath the engine is our stand-in's,
so any of them can be told to fail. On Windows the calls are the system's own
(Media Foundation's reader, COM, the device enumerator); only those made on
the media source of our own can fail on request: the device's stream start,
the control interfaces' query and their Get, GetRange and Set. A test that
arms any other fault (or a sample fault, which the system's reader would have
to make) is skipped there.
"""

from __future__ import annotations

import os
import sys
from typing import Any

import pytest

WINDOWS = sys.platform == "win32"

WINDOWS_FAULTS = frozenset({"StartStreaming", "QueryInterface", "ControlGet", "ControlGetRange", "ControlSet"})

_NO_FORK = "needs fork(), which Windows lacks"
_NO_WATCH = "a streaming camera's description file is not watched on Windows (the next listing notices)"
_NO_STREAM_ERROR = (
    "Wine 8's source reader does not pass a stream's error event to its callback: an unplugged "
    "camera's reads time out there instead of raising"
)

# Test (a node id's path and name, without parameters) -> why it is skipped on Windows.
SKIPPED_ON_WINDOWS = {
    "test_every_control.py::test_writes_every_control_and_switches_its_mode[exposure_time]":
        "Windows' camera-control interface has no exposure_time (docs/windows.md)",
    "test_frames.py::test_a_streaming_camera_removed_from_its_description_is_unplugged": _NO_WATCH,
    "test_frames.py::test_an_unplugged_camera_raises_instead_of_waiting": _NO_STREAM_ERROR,
    "test_listing.py::test_changed_description_clears_a_fault_that_stops_every_listing":
        "arms the system's CoCreateInstance or CreateClassEnumerator, which cannot be made to fail",
    "test_listing.py::test_fifo_as_description_is_refused_without_waiting_for_a_writer":
        "Windows has no FIFOs (os.mkfifo)",
    "test_modes.py::test_two_rates_of_one_size_deliver_their_own_rate":
        "Wine 8's source reader keeps the stream's type when the one asked for differs only in "
        "frame rate, so the camera stays at the rate before (docs/windows.md)",
    "test_sessions.py::test_a_forked_child_forgets_the_parents_sessions": _NO_FORK,
    "test_sessions.py::test_the_module_camera_beside_sessions_writes_the_same_traces":
        "under Wine the reader's flush now and then answers the read in flight with no sample, "
        "which adds the engine's 'OnReadSample::pSample is failed' line to one round's traces",
}  # fmt: skip


def _reason(item: pytest.Item) -> str | None:
    name = f"{item.path.name}::{item.name}"
    return SKIPPED_ON_WINDOWS.get(name) or SKIPPED_ON_WINDOWS.get(name.split("[", 1)[0])


def mark_windows_limits(items: list[pytest.Item]) -> None:
    if not WINDOWS:
        return
    for item in items:
        reason = _reason(item)
        if reason:
            item.add_marker(pytest.mark.skip(reason=reason))


def skip_faults_windows_cannot_inject(faults: list[dict[str, Any]] | None) -> None:
    if not WINDOWS or not faults:
        return
    others = sorted({str(f.get("call") or f.get("sample")) for f in faults} - WINDOWS_FAULTS)
    if others:
        pytest.skip(f"arms {', '.join(others)}: on Windows that is the system's and cannot be made to fail")


_exit_status = [0]


def note_exit_status(exitstatus: int) -> None:
    """pytest_sessionfinish: the status end_at_once_under_wine ends with,
    also written to the file LUMORA_EXIT_STATUS_FILE names (set by
    scripts/windows-test.sh), which tells a run whose tests all ended from
    one that hung in a test."""
    _exit_status[0] = int(exitstatus)
    path = os.environ.get("LUMORA_EXIT_STATUS_FILE")
    if path:
        with open(path, "w", encoding="ascii", newline="\n") as out:
            out.write(f"{int(exitstatus)}\n")


def end_at_once_under_wine(config: pytest.Config) -> None:
    """pytest_unconfigure, first (before the clean-ups that collect the
    garbage): under Wine (scripts/windows-test.sh sets
    LUMORA_UNDER_WINE), ends the test process right after pytest's summary,
    without the interpreter's finalisation or the libraries' detach: Wine 8's
    work queues now and then deadlock when the readers and the media platform
    go there (docs/windows.md), which would hang the run after every test has
    passed. On a real Windows machine the process ends as any other."""
    if not WINDOWS or not os.environ.get("LUMORA_UNDER_WINE"):
        return
    terminal = config.pluginmanager.get_plugin("terminalreporter")
    if terminal is not None:
        terminal.flush()
    sys.stdout.flush()
    sys.stderr.flush()
    # Not os._exit: the libraries' detach (static destructors, the media
    # platform's own) still runs then, and that is where Wine hangs.
    import ctypes

    kernel32 = ctypes.windll.kernel32  # type: ignore[attr-defined]
    kernel32.TerminateProcess(kernel32.GetCurrentProcess(), _exit_status[0])
