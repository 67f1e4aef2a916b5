#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every suite. Exits non-zero
# when any suite fails.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-$(nproc)}

scripts/setup.sh
scripts/build.sh

# The tests read the debugger channel through datagram sockets whose queue
# holds net.unix.max_dgram_qlen messages: 10 on a bare kernel, too few for a
# burst on a loaded machine. Give it the length most distributions set.
qlen=/proc/sys/net/unix/max_dgram_qlen
if [ -w "$qlen" ] && [ "$(cat "$qlen")" -lt 512 ]; then
  echo 512 >"$qlen"
fi

status=0
run() {
  echo "=== $*"
  if ! "$@"; then
    echo "=== FAILED: $*"
    status=1
  fi
}

cpp_suite() {  # name, extra cmake arguments...
  local dir="build/cpp-$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DLUMORA_BUILD_PYTHON=OFF -DLUMORA_BUILD_TESTS=ON "$@" >/dev/null &&
    cmake --build "$dir" -j "$JOBS" &&
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --no-tests=error
}

# Include direction between the source folders, every source named in the
# build, and the C++ as clang-format writes it.
run "$PYTHON" scripts/check-includes.py
run scripts/check-format.sh
run "$PYTHON" -m pytest -q tests/python
run "$PYTHON" -m pytest -q tests/kit
# The wheel, installed into a fresh environment with no compiler on the path.
run scripts/wheel-test.sh
# The engine and the platform layer compiled (not linked or run) by clang with
# its thread-safety check: data marked GUARDED_BY is touched only under its lock.
thread_safety_build() {
  cmake -S . -B build/clang-thread-safety -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMORA_BUILD_PYTHON=OFF -DLUMORA_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-Wthread-safety >/dev/null &&
    cmake --build build/clang-thread-safety -j "$JOBS"
}
run thread_safety_build
run cpp_suite plain
run cpp_suite asan -DLUMORA_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
run cpp_suite tsan -DLUMORA_SANITIZE=thread

# The V4L2 provider against the kernel's vivid driver inside a QEMU VM: the
# provider's C++ tests (plain and ThreadSanitizer builds) and the Python API
# suite.
run scripts/setup-vm.sh
run tests/vm/run-in-vm --timeout 1500 tests/vm/suite.sh \
  build/cpp-plain/tests/cpp/lumora_tests build/cpp-tsan/tests/cpp/lumora_tests

# The engine built for Windows with mingw-w64 and its tests under Wine.
run bash scripts/windows-test.sh

exit $status
