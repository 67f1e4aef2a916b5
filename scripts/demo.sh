#!/usr/bin/env bash
# Installs lumora and runs the examples (frames, then controls): on the first
# real camera when one is connected, otherwise on the virtual cameras of
# examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
scripts/setup.sh
scripts/build.sh
if ! ls /dev/video* >/dev/null 2>&1 && [ -z "${LUMORA_VIRTUAL_CAMERAS:-}" ]; then
  export LUMORA_VIRTUAL_CAMERAS="$PWD/examples/virtual-cameras.json"
  echo "demo: no camera connected; using the virtual cameras of $LUMORA_VIRTUAL_CAMERAS"
fi
"$PYTHON" examples/capture.py
"$PYTHON" examples/controls.py
