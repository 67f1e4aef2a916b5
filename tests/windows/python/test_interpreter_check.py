"""scripts/windows-python.py runs the Windows interpreter only when its files
are the pinned ones. Run on the build machine by scripts/windows-test.sh, with
LUMORA_WINDOWS_PYTHON naming the home that `fetch` and `fresh` filled; the
interpreter is "run" by a stand-in for wine that records its arguments, so no
Windows program starts here."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
SCRIPT = ROOT / "scripts/windows-python.py"
HOME = os.environ.get("LUMORA_WINDOWS_PYTHON", "")
REFUSED = 3

pytestmark = pytest.mark.skipif(
    not (Path(HOME) / "interpreter/python.exe").is_file(),
    reason="LUMORA_WINDOWS_PYTHON names no fetched interpreter",
)


@pytest.fixture
def home(tmp_path: Path) -> Path:
    """A copy of the checked interpreter, for a test to spoil."""
    shutil.copytree(Path(HOME) / "interpreter", tmp_path / "interpreter")
    return tmp_path


def run(home: Path, tmp_path: Path, command: str = "run") -> tuple[subprocess.CompletedProcess[str], Path]:
    marker = tmp_path / "wine-ran"
    wine = tmp_path / "fake-wine"
    wine.write_text(f'#!/bin/sh\necho "$@" > "{marker}"\necho ran\n')
    wine.chmod(0o755)
    result = subprocess.run(
        [sys.executable, str(SCRIPT), command, str(home), *(["--", "-c", "pass"] if command == "run" else [])],
        env={**os.environ, "LUMORA_WINE": str(wine)},
        capture_output=True,
        text=True,
        timeout=120,
    )
    return result, marker


def flip_first_byte(path: Path) -> None:
    data = bytearray(path.read_bytes())
    data[0] ^= 0xFF
    path.write_bytes(bytes(data))


def append_byte(path: Path) -> None:
    with path.open("ab") as file:
        file.write(b"\0")


@pytest.mark.parametrize(
    "name, spoil",
    [
        ("python.exe", flip_first_byte),
        ("python311.dll", append_byte),
        ("python311.zip", flip_first_byte),
        ("vcruntime140.dll", Path.unlink),
        ("_ctypes.pyd", append_byte),
    ],
)
@pytest.mark.parametrize("command", ["run", "keep-desktop"])
def test_an_interpreter_that_does_not_match_is_refused_before_it_runs(
    home, tmp_path, name, spoil, command
):
    spoil(home / "interpreter" / name)
    result, marker = run(home, tmp_path, command)
    assert result.returncode == REFUSED
    assert "refusing to run this interpreter" in result.stderr
    assert name in result.stderr
    assert not marker.exists()
    assert result.stdout == ""


def test_the_pinned_interpreter_runs_with_its_arguments(home, tmp_path):
    result, marker = run(home, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ran\n"
    assert marker.read_text() == f"{home / 'interpreter' / 'python.exe'} -c pass\n"
