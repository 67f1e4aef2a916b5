#!/usr/bin/env bash
# Builds and installs the lumora package into the current Python.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
"$PYTHON" -m pip install -q --disable-pip-version-check --no-build-isolation .
