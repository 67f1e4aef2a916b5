#!/usr/bin/env bash
# Builds the engine for 64-bit Windows with mingw-w64 against the real
# platform headers and libraries, and runs the Windows tests under Wine.
# Installs the cross compiler, Wine and the GStreamer plugins that Wine's
# file source needs when they are missing. Exits non-zero when the build or
# any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${WINDOWS_BUILD_DIR:-build/windows}")
JOBS=${JOBS:-2}

packages=(g++-mingw-w64-x86-64-posix wine wine64 gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good googletest cmake ninja-build)
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# cmake and ninja may come from pip instead (scripts/setup.sh).
for tool in cmake ninja; do
  command -v "$tool" >/dev/null && missing=("${missing[@]/$tool*/}")
done
read -r -a missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  echo "windows-test: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
mkdir -p "$BUILD_DIR"

# One Wine prefix and one persistent wineserver for every test process: a
# run then starts in a fraction of a second instead of one second or more.
# The prefix's services start here, detached from any output that a test
# reader waits on.
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1 || true
wineboot -i </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

# The extension library is compiled and linked (not loaded) when the CPython
# 3.11 headers with the Windows pyconfig.h (from Debian's python3.11 source
# package, fetched once into the build directory) and pybind11 are at hand.
python_args=(-DLUMORA_BUILD_PYTHON=OFF)
PYTHON_HEADERS="$BUILD_DIR/cpython-3.11-windows-include"
if [ ! -f "$PYTHON_HEADERS/pyconfig.h" ]; then
  sources="$BUILD_DIR/cpython-source"
  mkdir -p "$sources/lists/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$sources/sources.list"
  apt_src=(-q -o Dir::Etc::SourceList="$sources/sources.list" -o Dir::Etc::SourceParts=/dev/null
           -o Dir::State::Lists="$sources/lists")
  if (cd "$sources" && apt-get "${apt_src[@]}" update >/dev/null 2>&1 &&
      apt-get "${apt_src[@]}" source --download-only python3.11 >/dev/null 2>&1); then
    for tarball in "$sources"/python3.11_*.orig.tar.*; do
      tar xf "$tarball" -C "$sources" --wildcards '*/Include/*' '*/PC/pyconfig.h'
    done
    top=$(dirname "$sources"/*/PC)
    mkdir -p "$PYTHON_HEADERS"
    cp -r "$top/Include/." "$PYTHON_HEADERS/"
    cp "$top/PC/pyconfig.h" "$PYTHON_HEADERS/"
  fi
fi
PYBIND11_INCLUDE=$(${PYTHON:-python3} -c "import pybind11; print(pybind11.get_include())" 2>/dev/null || true)
if [ -f "$PYTHON_HEADERS/pyconfig.h" ] && [ -n "$PYBIND11_INCLUDE" ]; then
  python_args=(-DLUMORA_BUILD_PYTHON=ON -DLUMORA_WINDOWS_PYTHON_INCLUDE="$PYTHON_HEADERS"
               -DLUMORA_PYBIND11_INCLUDE="$PYBIND11_INCLUDE")
else
  echo "windows-test: no CPython 3.11 headers or pybind11 here; the extension is not built"
fi

# libyuv and libjpeg-turbo for the converters: Debian ships them for Linux
# only, so they are built for Windows from Debian's source packages, once.
PIXEL_LIBS="$BUILD_DIR/pixel-libraries"
scripts/windows-pixel-libraries.sh "$PIXEL_LIBS" "$BUILD_DIR/pixel-libraries-build"
pixel_args=(-DLUMORA_LIBYUV_INCLUDE_DIR="$PIXEL_LIBS/include"
            -DLUMORA_LIBYUV_LIBRARY="$PIXEL_LIBS/lib/libyuv.a"
            -DLUMORA_TURBOJPEG_INCLUDE_DIR="$PIXEL_LIBS/include"
            -DLUMORA_TURBOJPEG_LIBRARY="$PIXEL_LIBS/lib/libturbojpeg.a")

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  "${pixel_args[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DLUMORA_WINE_PREFIX="$WINEPREFIX" \
  "${python_args[@]}" -DLUMORA_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
# Wine 8's file source now and then deadlocks in its Shutdown when a sample
# request reaches it after it stopped (docs/windows.md): a test that fails
# that way is run again, up to three times in all.
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --no-tests=error --repeat until-pass:3

# The Windows wheel in the official CPython 3.11.9 for Windows under Wine:
# the interpreter's files checked against their pinned hashes
# (scripts/windows-python.py refuses any other; tests/windows/python shows
# it), the wheel installed with pip from hash-pinned Windows wheels that are
# only downloaded, never built, and the Python suites run there. Downloads
# are kept in the build directory; the interpreter is made afresh each run.
if [ -f "$BUILD_DIR/lumora.pyd" ]; then
  HOST_PYTHON=${PYTHON:-python3}
  WINDOWS_PYTHON="$BUILD_DIR/windows-python"
  WHEELS="$BUILD_DIR/windows-wheels"
  "$HOST_PYTHON" scripts/windows-python.py fetch "$WINDOWS_PYTHON"
  "$HOST_PYTHON" -m pip download -q --no-deps --require-hashes --only-binary=:all: \
    --platform win_amd64 --python-version 3.11 --implementation cp --abi cp311 \
    -r tests/windows/python/requirements.txt -d "$WHEELS" 2> >(grep -v "is ignored: it is neither" >&2)
  wheel=$("$HOST_PYTHON" scripts/windows-wheel.py "$BUILD_DIR" "$BUILD_DIR/dist")
  "$HOST_PYTHON" scripts/windows-python.py fresh "$WINDOWS_PYTHON" "$WHEELS"/pip-*.whl >/dev/null
  LUMORA_WINDOWS_PYTHON="$WINDOWS_PYTHON" LUMORA_WINDOWS_WHEEL="$wheel" \
    "$HOST_PYTHON" -m pytest -q -p no:cacheprovider tests/windows/python

  # Every requirement pinned, the wheel just built too.
  requirements="$BUILD_DIR/windows-requirements.txt"
  wheel_version=$(basename "$wheel" | cut -d- -f2)
  { grep -v '^#' tests/windows/python/requirements.txt
    echo "lumora==$wheel_version --hash=sha256:$(sha256sum "$wheel" | cut -d' ' -f1)"; } >"$requirements"
  windows_python() { "$HOST_PYTHON" scripts/windows-python.py run "$WINDOWS_PYTHON" -- "$@"; }
  # Wine's desktop process, started by the first COM apartment, would hold a
  # test's pipe (see scripts/windows-python.py); it is started here instead.
  "$HOST_PYTHON" scripts/windows-python.py keep-desktop "$WINDOWS_PYTHON"
  echo "windows-test: pip install $(basename "$wheel") in CPython for Windows"
  windows_python -m pip install -q --no-index --no-warn-script-location --require-hashes \
    --find-links "$(winepath -w "$WHEELS")" --find-links "$(winepath -w "$BUILD_DIR/dist")" \
    -r "$(winepath -w "$requirements")"
  # No bytecode or cache files of the Windows interpreter in the checkout.
  export PYTHONDONTWRITEBYTECODE=1
  # The suites end their process at once after the summary under Wine
  # (tests/python/windows_limits.py: Wine's work queues may deadlock when
  # the media platform shuts down).
  export LUMORA_UNDER_WINE=1
  # Wine 8's work queues now and then deadlock when a source reader's last
  # reference goes on its own queue's thread, and the process crashes now
  # and then in its heap (docs/windows.md): a suite that fails, crashes or
  # does not end within SUITE_TIMEOUT seconds runs once more with a fresh
  # Wine server. A process that hangs only after its tests all ended (its
  # status file says so) counts by its tests.
  SUITE_TIMEOUT=${SUITE_TIMEOUT:-300}
  status_file="$BUILD_DIR/suite-exit-status"
  restart_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1 || true
    "$HOST_PYTHON" scripts/windows-python.py keep-desktop "$WINDOWS_PYTHON"
  }
  for suite in tests/python tests/kit; do
    for attempt in 1 2; do
      echo "windows-test: $suite in CPython for Windows (attempt $attempt)"
      rm -f "$status_file"
      if LUMORA_EXIT_STATUS_FILE="$(winepath -w "$status_file")" timeout "$SUITE_TIMEOUT" \
          "$HOST_PYTHON" scripts/windows-python.py run "$WINDOWS_PYTHON" -- \
          -m pytest -q -p no:cacheprovider "$(winepath -w "$suite")"; then
        break
      fi
      if [ "$(tr -d '\r\n' <"$status_file" 2>/dev/null)" = 0 ]; then
        echo "windows-test: $suite passed; its process did not end cleanly under Wine (docs/windows.md)"
        restart_wine
        break
      fi
      ((attempt < 2)) || exit 1
      restart_wine
    done
  done
fi
