#!/usr/bin/env bash
# Installs lumora and takes a tour through its kit (examples/tour.py): the
# cameras, the first one's modes, a frame saved as a PNG, the rate received
# and the controls. On the first real camera when one is connected,
# otherwise on the virtual cameras of examples/. The installation's own
# output goes to a log, shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
log=$(mktemp "${TMPDIR:-/tmp}/lumora-demo-install.XXXXXX")
echo "demo: installing lumora (the build's output goes to $log)"
if ! { scripts/setup.sh && scripts/build.sh; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the installation failed; its output is above" >&2
  exit 1
fi
rm -f "$log"
if ! ls /dev/video* >/dev/null 2>&1 && [ -z "${LUMORA_VIRTUAL_CAMERAS:-}" ]; then
  export LUMORA_VIRTUAL_CAMERAS="$PWD/examples/virtual-cameras.json"
  echo "demo: no camera connected; using the virtual cameras of $LUMORA_VIRTUAL_CAMERAS"
fi
echo
"$PYTHON" examples/tour.py --out "${DEMO_OUT:-demo-output}"
echo
echo "More: examples/capture.py and examples/controls.py use the original API (with its"
echo "progress lines), the other examples the kit; the lumora command: lumora --help."
