"""The examples run to the end on the virtual cameras of examples/ and leave
what they promise; every example is run here, and each says at its top what
it needs beyond lumora (the "examples" extra)."""

from __future__ import annotations

import ast
import csv
import os
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import cv2
import pytest


REPO = Path(__file__).resolve().parents[2]
DEADLINE_S = 120.0


def run_example(name: str, *args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    if sys.platform == "win32":
        pytest.skip("the examples run on virtual cameras; the Windows build has none")
    env = {**os.environ, "LUMORA_VIRTUAL_CAMERAS": str(REPO / "examples" / "virtual-cameras.json")}
    result = subprocess.run(
        [sys.executable, str(REPO / "examples" / name), *args],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=DEADLINE_S,
    )  # fmt: skip
    assert result.returncode == 0, result.stdout + result.stderr
    return result


@pytest.mark.parametrize("name, last_line_starts", [("capture.py", "100 frames of 640x480 UYVY"),
                                                     ("controls.py", "brightness 128 -> 129: Ok")])
def test_module_examples(tmp_path, name, last_line_starts):
    assert run_example(name, cwd=tmp_path).stdout.splitlines()[-1].startswith(last_line_starts)


def test_preview_saves_pngs(tmp_path):
    run_example("preview.py", "--count", "3", "--out", "shots", cwd=tmp_path)
    shots = sorted((tmp_path / "shots").iterdir())
    assert [p.name for p in shots] == ["preview-000.png", "preview-001.png", "preview-002.png"]
    assert all(cv2.imread(str(p)).shape == (480, 640, 3) for p in shots)


def test_recorder_writes_frames_with_timestamps(tmp_path):
    run_example("record.py", "--camera", "Lumora Virtual Mono Camera", "--count", "6", "--out", "rec", cwd=tmp_path)
    with open(tmp_path / "rec" / "timestamps.csv") as table:
        rows = list(csv.DictReader(table))
    assert [int(r["frame"]) for r in rows] == list(range(6))
    stamps = [float(r["timestamp_s"]) for r in rows]
    assert stamps == sorted(stamps) and stamps[0] < stamps[-1]
    for row in rows:
        assert (tmp_path / "rec" / row["file"]).stat().st_size == 752 * 480


def test_control_sweep_plots_a_png(tmp_path):
    out = run_example("control_sweep.py", "--steps", "3", "--out", "sweep.png", cwd=tmp_path).stdout
    lines = [line.split(":") for line in out.splitlines()[:3]]
    assert [name.split() for name, _ in lines] == [
        ["brightness", "0"], ["brightness", "127"], ["brightness", "255"]
    ]  # fmt: skip
    # The picture follows the control: the plotted line rises.
    means = [float(measured.split()[-1]) for _, measured in lines]
    assert means[0] + 10 < means[1] < means[2] - 10, means
    assert cv2.imread(str(tmp_path / "sweep.png")) is not None


def test_rig_reads_two_cameras_together_and_records_them(tmp_path):
    lines = run_example("rig.py", "--count", "5", "--out", "takes", cwd=tmp_path).stdout.splitlines()
    assert lines[0].startswith("5 matched sets from Lumora Virtual Camera, Lumora Virtual Mono Camera")
    assert [line.split(":")[1].split(",")[0].strip() for line in lines[1:]] == [
        "5 frames of YUY2 640x480", "5 frames of Y8 752x480"
    ]  # fmt: skip
    assert sorted(p.name for p in (tmp_path / "takes").iterdir()) == [
        "camera-0.jsonl", "camera-0.mkv", "camera-1.jsonl", "camera-1.mkv"
    ]  # fmt: skip


def test_tour_shows_cameras_modes_a_png_the_rate_and_the_controls(tmp_path):
    out = run_example("tour.py", "--out", "tour", cwd=tmp_path).stdout
    png = tmp_path / "tour" / "frame.png"
    assert cv2.imread(str(png)).shape == (480, 640, 3)
    assert f"A frame in YUY2 640x480 at 30 fps: saved as {png}" in out  # the mode it opened in
    assert re.search(r"^Cameras:\n  0  Lumora Virtual Camera +046D:0825$", out, re.MULTILINE)
    assert "  UYVY    640x480       30 fps\n" in out
    assert re.search(r"^Received \d+ frames in 2 s: [\d.]+ frames a second$", out, re.MULTILINE)
    assert re.search(r"^  brightness +128 +\(0\.\.255, default 128, manual\)$", out, re.MULTILINE)
    # Values with what they mean: exposure's time, a menu's label.
    assert re.search(r"^  exposure +-6 \(1/64 s\) +\(-11\.\.-2, default -6, auto\)$", out, re.MULTILINE)
    assert re.search(r"^  power_line_frequency +2 \(60 Hz\) +\(0\.\.2, default 2, manual\)$", out, re.MULTILINE)
    assert "Ostra-" not in out  # quiet: the module's progress lines stay off


# Each example, and the test above that runs it.
TESTED = {
    "capture.py": test_module_examples,
    "controls.py": test_module_examples,
    "preview.py": test_preview_saves_pngs,
    "record.py": test_recorder_writes_frames_with_timestamps,
    "control_sweep.py": test_control_sweep_plots_a_png,
    "tour.py": test_tour_shows_cameras_modes_a_png_the_rate_and_the_controls,
    "rig.py": test_rig_reads_two_cameras_together_and_records_them,
}
EXAMPLES = sorted(p.name for p in (REPO / "examples").glob("*.py"))


def test_every_example_is_run():
    assert sorted(TESTED) == EXAMPLES


def _third_party_imports(source: str) -> set[str]:
    names = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
    return names - set(sys.stdlib_module_names) - {"lumora", "lumora_kit", "__future__"}


@pytest.mark.parametrize("name", EXAMPLES)
def test_each_example_says_what_it_needs(name):
    extra = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["optional-dependencies"]["examples"]
    source = (REPO / "examples" / name).read_text()
    docstring = ast.get_docstring(ast.parse(source))
    needed = _third_party_imports(source)
    assert needed <= set(extra), f"{name} imports {needed}; the examples extra holds {extra}"
    if needed:
        assert 'pip install "lumora[examples]"' in docstring
    else:
        assert "Needs only lumora itself" in docstring
