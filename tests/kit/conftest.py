"""Virtual cameras for the kit's tests, described afresh for each test. On
Windows (the official interpreter under Wine in scripts/windows-test.sh) the
virtual cameras are the same, behind a media source of our own; the camera
tests named in WINDOWS_CAMERA_TESTS run there."""

from __future__ import annotations

import json
import os
import signal
import sys
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from kit_support import camera
from lumora_kit import Camera
from panel_support import PanelThread

# The table of the faults Windows can inject is the Python suite's (windows_limits.py).
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from windows_limits import (  # noqa: E402
    end_at_once_under_wine,
    mark_windows_limits,
    note_exit_status,
    skip_faults_windows_cannot_inject,
)

Describe = Callable[..., Path]

# A shell that starts the suite in the background (or under nohup) ignores
# SIGINT (SIGHUP) for it, and an ignored signal stays ignored across exec: the
# commands the tests interrupt would never see it. A handler of our own is
# reset to the default in every child instead.
for _stop_signal in (signal.SIGINT, getattr(signal, "SIGHUP", None)):  # Windows has no SIGHUP
    if _stop_signal is not None and signal.getsignal(_stop_signal) == signal.SIG_IGN:
        signal.signal(_stop_signal, signal.default_int_handler)

# The fixtures that plug a virtual camera in.
CAMERA_FIXTURES = {"describe"}


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "virtual_cameras: reads a virtual camera description"
    )

def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    note_exit_status(exitstatus)


@pytest.hookimpl(tryfirst=True)
def pytest_unconfigure(config: pytest.Config) -> None:
    end_at_once_under_wine(config)


# Under Wine the camera tests named here run (the kit's Camera: listing,
# opening by index, path and name, formats, reads, time-outs, several at
# once; the commands' listing of formats and their control writes). The
# others are left to the Linux suite: they are not yet shown to pass under
# Wine (docs/windows.md says what fails there), and emulation makes each
# camera test slow, so the Windows stage of CI stays short.
WINDOWS_CAMERA_TESTS = frozenset(
    {
        "test_kit_camera.py::test_closed_camera_refuses_calls",
        "test_kit_camera.py::test_closes_when_the_block_raises",
        "test_kit_camera.py::test_finds_a_camera_by_index_path_or_name",
        "test_kit_camera.py::test_formats_in_the_cameras_order",
        "test_kit_camera.py::test_frames_iterator_counts_up",
        "test_kit_camera.py::test_ignored_description_is_a_warning_naming_file_member_and_reason",
        "test_kit_camera.py::test_lists_cameras_as_dataclasses",
        "test_kit_camera.py::test_lists_nothing_without_cameras",
        "test_kit_camera.py::test_read_times_out_with_an_exception",
        "test_kit_camera.py::test_set_format_refusal_says_what_is_offered",
        "test_kit_camera.py::test_set_format_switches_size_and_pixel_format",
        "test_kit_camera.py::test_several_cameras_open_at_once",
        "test_kit_camera.py::test_two_cameras_with_one_name_are_named_by_index",
        "test_kit_cli.py::test_a_name_outside_the_output_code_page_is_escaped_not_fatal",
        "test_kit_cli.py::test_formats",
        "test_kit_cli.py::test_list_says_why_a_description_given_as_text_was_ignored",
        "test_kit_cli.py::test_list_says_why_a_description_was_ignored",
        "test_kit_cli.py::test_list_without_cameras_is_empty_not_an_error",
        "test_kit_cli.py::test_set_writes_any_control_and_menu_labels",
        "test_kit_cli.py::test_set_writes_values_and_modes",
    }
)


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    if sys.platform != "win32":
        return
    for item in items:
        fixtures = set(getattr(item, "fixturenames", ()))
        needs_camera = CAMERA_FIXTURES & fixtures or item.get_closest_marker("virtual_cameras")
        name = f"{item.path.name}::{item.name.split('[', 1)[0]}"
        if needs_camera and name not in WINDOWS_CAMERA_TESTS:
            item.add_marker(pytest.mark.skip(reason="a camera test left to the Linux suite (not yet shown under Wine)"))
    mark_windows_limits(items)


@pytest.fixture
def describe(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Describe:
    """Plugs the cameras given (replacing earlier ones) for this test and the
    processes it starts; returns the description file."""
    path = tmp_path / "cameras.json"

    def write(*cameras: dict[str, Any], faults: list[dict[str, Any]] | None = None) -> Path:
        skip_faults_windows_cannot_inject(faults)
        partial = path.with_suffix(".partial")
        partial.write_text(json.dumps({"cameras": list(cameras), "faults": faults or []}))
        os.replace(partial, path)
        monkeypatch.setenv("LUMORA_VIRTUAL_CAMERAS", str(path))
        return path

    return write


@pytest.fixture
def two_cameras(describe: Describe) -> list[dict[str, Any]]:
    cameras = [
        camera("Kit Colour Camera"),
        camera("Kit Mono Camera", [{"pixelFormat": "Y8", "width": 40, "height": 30},
                                   {"pixelFormat": "Y16", "width": 40, "height": 30, "frameRate": 15}],
               [{"name": "gain", "min": 16, "max": 64, "default": 16}]),
    ]  # fmt: skip
    describe(*cameras)
    return cameras


@pytest.fixture
def panel(describe: Describe) -> Iterator[PanelThread]:
    """The panel serving a paced colour camera (kit_support's formats and
    controls) from this process, on a free port of 127.0.0.1."""
    describe(camera("Panel Camera", pacing="frameRate"))
    with Camera(0) as cam, PanelThread(cam) as running:
        yield running
