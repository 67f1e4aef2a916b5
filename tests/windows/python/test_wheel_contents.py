"""The Windows wheel scripts/windows-wheel.py packs (LUMORA_WINDOWS_WHEEL, set
by scripts/windows-test.sh): what pip on Windows reads from it, checked
here; tests/python and tests/kit then run on it installed."""

from __future__ import annotations

import base64
import csv
import hashlib
import io
import os
import tomllib
import zipfile
from email.parser import Parser
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
WHEEL = Path(os.environ.get("LUMORA_WINDOWS_WHEEL", "/nonexistent"))

pytestmark = pytest.mark.skipif(not WHEEL.is_file(), reason="LUMORA_WINDOWS_WHEEL names no wheel")


@pytest.fixture(scope="module")
def wheel() -> zipfile.ZipFile:
    return zipfile.ZipFile(WHEEL)


@pytest.fixture(scope="module")
def project() -> dict:
    return tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]


def dist_info(project: dict) -> str:
    return f"{project['name']}-{project['version']}.dist-info"


def test_the_name_carries_the_tags_pip_on_windows_accepts(project):
    assert WHEEL.name == f"{project['name']}-{project['version']}-cp311-cp311-win_amd64.whl"


def test_record_lists_every_file_with_its_hash_and_size(wheel, project):
    record_name = f"{dist_info(project)}/RECORD"
    rows = list(csv.reader(io.StringIO(wheel.read(record_name).decode())))
    listed = {row[0]: row[1:] for row in rows}
    assert set(listed) == set(wheel.namelist())
    assert listed.pop(record_name) == ["", ""]
    for name, (digest, size) in listed.items():
        data = wheel.read(name)
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert digest == f"sha256={expected}", name
        assert int(size) == len(data), name


def test_metadata_and_wheel_file_say_what_pyproject_says(wheel, project):
    metadata = Parser().parsestr(wheel.read(f"{dist_info(project)}/METADATA").decode())
    assert metadata["Name"] == project["name"]
    assert metadata["Version"] == project["version"]
    assert metadata["Requires-Python"] == project["requires-python"]
    requires = metadata.get_all("Requires-Dist")
    assert requires[: len(project["dependencies"])] == project["dependencies"]
    assert metadata.get_all("Provides-Extra") == list(project["optional-dependencies"])
    fields = Parser().parsestr(wheel.read(f"{dist_info(project)}/WHEEL").decode())
    assert fields["Root-Is-Purelib"] == "false"
    assert fields.get_all("Tag") == ["cp311-cp311-win_amd64"]
    entry_points = wheel.read(f"{dist_info(project)}/entry_points.txt").decode()
    for name, target in project["scripts"].items():
        assert f"{name} = {target}\n" in entry_points


def test_the_modules_the_kit_and_the_stubs_are_all_there(wheel):
    names = set(wheel.namelist())
    for module in ("lumora", "Ext", "HID"):
        assert f"{module}.pyd" in names
        assert f"{module}-stubs/__init__.pyi" in names
    kit = {path.relative_to(ROOT / "python").as_posix() for path in (ROOT / "python/lumora_kit").rglob("*")
           if path.is_file() and "__pycache__" not in path.parts}  # fmt: skip
    assert kit <= names
    assert "lumora_kit/_pixels.pyd" in names
    # One library under three names.
    assert wheel.read("lumora.pyd") == wheel.read("Ext.pyd") == wheel.read("HID.pyd")
