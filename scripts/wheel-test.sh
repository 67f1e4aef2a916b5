#!/usr/bin/env bash
# Builds the sdist and the wheel, checks the wheel's external libraries and
# gives it its manylinux tag, then installs the wheel into a fresh virtual
# environment where no compiler is on the path and runs the demo examples and
# the kit's tests there.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
repo=$PWD
dist=build/dist
rm -rf "$dist"

# As the README says: in a fresh virtual environment that has only `build`,
# whose isolated build environment fetches the build backend (at the pinned
# versions: PIP_CONSTRAINT reaches the pip that fills it). Its own build
# directory keeps it apart from build.sh's. The build type keeps debug
# information, which the wheel leaves out (strip).
builder=$repo/build/builder-venv
rm -rf "$builder"
"$PYTHON" -m venv "$builder"
"$builder/bin/python" -m pip install -q --disable-pip-version-check -c constraints/ci.txt build
PIP_CONSTRAINT=$repo/constraints/ci.txt "$builder/bin/python" -m build --sdist --wheel --outdir "$dist" \
  -Cinstall.strip=true -Cbuild-dir=build/wheel-isolated .
sdist=$(ls "$dist"/lumora-*.tar.gz)
tar -tzf "$sdist" >"$dist/sdist-files.txt"
for needed in pyproject.toml CMakeLists.txt src/module/cam_binding.cpp python/lumora_kit/cli.py \
  python/stubs/lumora.pyi src/platform/provider/registered_providers.h src/platform/v4l2/provider.cmake; do
  grep -qx "lumora-[^/]*/$needed" "$dist/sdist-files.txt" || { echo "wheel-test: $needed missing from $sdist"; exit 1; }
done
"$PYTHON" -m auditwheel show "$dist"/lumora-*.whl
"$PYTHON" -m auditwheel repair --wheel-dir "$dist/repaired" "$dist"/lumora-*.whl
wheel=$(ls "$dist"/repaired/lumora-*.whl)

# Every compiler and build tool on the path fails, so nothing is built from
# source on the way in.
venv=$repo/build/wheel-venv
no_compiler=$repo/build/no-compiler
rm -rf "$venv" "$no_compiler"
mkdir -p "$no_compiler"
for tool in cc gcc g++ c++ clang clang++ cmake ninja make ld; do
  printf '#!/bin/sh\necho "$0: no compiler here" >&2\nexit 1\n' >"$no_compiler/$tool"
  chmod +x "$no_compiler/$tool"
done
"$PYTHON" -m venv "$venv"
export PATH="$no_compiler:$venv/bin:$PATH"
unset PYTHONPATH
# The examples' dependencies through the extra a user installs them with, and
# every runtime dependency at the lowest version pyproject.toml admits, so
# the declared minimums are ones the kit's suite passes with (the main
# environment runs it at constraints/ci.txt's versions).
python -m pip install -q --disable-pip-version-check --only-binary=:all: -c "$repo/constraints/lowest.txt" \
  "$wheel[examples]" pytest opencv-python-headless
if command -v gcc >/dev/null && gcc --version >/dev/null 2>&1; then
  echo "wheel-test: a compiler is still on the path"
  exit 1
fi

# Away from the source tree, so only the installed package can be imported.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export LUMORA_VIRTUAL_CAMERAS="$repo/examples/virtual-cameras.json"
python "$repo/examples/capture.py"
python "$repo/examples/controls.py"
python "$repo/examples/tour.py" --out "$work/tour"
lumora list
lumora-monitor --help >/dev/null
python -m pytest -q -p no:cacheprovider --rootdir "$repo/tests/kit" "$repo/tests/kit"
