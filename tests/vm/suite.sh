#!/usr/bin/env bash
# The VM suite, run inside the VM by tests/vm/run-in-vm:
#   tests/vm/run-in-vm tests/vm/suite.sh [path/to/lumora_tests...]
# The C++ provider tests against vivid in each test binary given (a plain and
# a ThreadSanitizer build, say), then the Python API tests. Fails when any
# fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
[ -n "${LUMORA_VM:-}" ] || { echo "suite.sh: run me through tests/vm/run-in-vm" >&2; exit 2; }
status=0
for tests in "$@"; do
  echo "=== $tests"
  "$tests" --gtest_filter='Vivid.*' --gtest_brief=1 || status=1
done
python3 -m pytest -q -p no:cacheprovider tests/vm || status=1
exit $status
