#!/usr/bin/env bash
# Builds and installs the lumora package into the current Python.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
# The runtime dependencies at the versions the tests pass with.
"$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation -c constraints/ci.txt .
