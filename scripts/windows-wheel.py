#!/usr/bin/env python3
"""Packs the Windows build into a wheel that pip on Windows installs:
lumora-<version>-cp311-cp311-win_amd64.whl.

    scripts/windows-wheel.py BUILD_DIR OUT_DIR

BUILD_DIR is a build made with cmake/toolchain-mingw64.cmake and the Python
extension on (scripts/windows-test.sh makes one). The wheel holds what the
Linux wheel holds: lumora.pyd installed under the three module names (one
library carries the lumora, Ext and HID entry points), the kit with its
compiled converters (_pixels.pyd), and the stub-only packages. The libraries
are stripped copies; they link the toolchain's C++ runtime, libgcc and
winpthread statically and need only DLLs that Windows itself ships, beside
python311.dll (cmake/check-windows-module.cmake checks that), so nothing is
bundled. The metadata comes from pyproject.toml. Prints the wheel's path.
"""

from __future__ import annotations

import argparse
import base64
import csv
import hashlib
import io
import shutil
import subprocess
import sys
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TAG = "cp311-cp311-win_amd64"
STRIP = "x86_64-w64-mingw32-strip"
# Zip entries carry this time (the earliest a zip can hold), so the same
# build gives the same wheel.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)
MODULE_NAMES = ("lumora", "Ext", "HID")


def metadata(project: dict, readme: str) -> str:
    """The core metadata (METADATA) of the project table of pyproject.toml."""
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Requires-Dist: {requirement}" for requirement in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"' for requirement in requirements]
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def entry_points(project: dict) -> str:
    scripts = project.get("scripts", {})
    return "[console_scripts]\n" + "".join(f"{name} = {target}\n" for name, target in scripts.items())


def wheel_file() -> str:
    return (
        "Wheel-Version: 1.0\n"
        "Generator: lumora scripts/windows-wheel.py\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {TAG}\n"
    )


def stripped(library: Path, work: Path) -> bytes:
    """The library without its symbols and debug information."""
    copy = work / library.name
    shutil.copyfile(library, copy)
    subprocess.run([STRIP, "--strip-unneeded", str(copy)], check=True)
    return copy.read_bytes()


def record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode()


def contents(build: Path, work: Path) -> dict[str, bytes]:
    """Every file of the wheel but its dist-info, by its path in the wheel."""
    module = build / "lumora.pyd"
    pixels = build / "_pixels.pyd"
    for library in (module, pixels):
        if not library.is_file():
            raise SystemExit(f"windows-wheel: {library} is missing (build with the extension on)")
    files: dict[str, bytes] = {}
    module_bytes = stripped(module, work)
    for name in MODULE_NAMES:
        files[f"{name}.pyd"] = module_bytes
        # Type checkers read a single module's types only from a stub-only package.
        files[f"{name}-stubs/__init__.pyi"] = (ROOT / "python/stubs" / f"{name}.pyi").read_bytes()
    kit = ROOT / "python/lumora_kit"
    for path in sorted(kit.rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
            files[f"lumora_kit/{path.relative_to(kit).as_posix()}"] = path.read_bytes()
    files["lumora_kit/_pixels.pyd"] = stripped(pixels, work)
    return files


def build_wheel(build: Path, out: Path) -> Path:
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    project = pyproject["project"]
    readme = (ROOT / project["readme"]).read_text(encoding="utf-8")
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    work = out / ".windows-wheel"
    work.mkdir(parents=True, exist_ok=True)
    files = contents(build, work)
    files[f"{dist_info}/METADATA"] = metadata(project, readme).encode()
    files[f"{dist_info}/WHEEL"] = wheel_file().encode()
    files[f"{dist_info}/entry_points.txt"] = entry_points(project).encode()

    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data in files.items():
        writer.writerow([name, record_hash(data), len(data)])
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    files[f"{dist_info}/RECORD"] = record.getvalue().encode()

    wheel = out / f"{project['name']}-{project['version']}-{TAG}.whl"
    staging = wheel.with_suffix(".part")
    with zipfile.ZipFile(staging, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            archive.writestr(entry, data)
    staging.replace(wheel)  # a wheel is never seen half written
    shutil.rmtree(work)
    return wheel


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("out_dir", type=Path)
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)
    print(build_wheel(args.build_dir.resolve(), args.out_dir.resolve()))


if __name__ == "__main__":
    sys.exit(main())
