#!/usr/bin/env bash
# Builds the engine benchmark and writes its tables to bench/results/, with
# the machine, the date and the load average before and after the runs.
#   bench/run.sh [seconds-per-case] [runs] [label]
# A label names the results file (engine-DATE-LABEL.md), so that a run before
# and one after a change sit side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_PYTHON=OFF \
  -DLUMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" --target lumora_engine_bench lumora_handoff_floor -j "$(nproc)"
out="bench/results/engine-$(date +%Y-%m-%d)${3:+-$3}.md"
cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
{
  echo "# Engine hand-off, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "$(nproc) cores, $(uname -m), ${cpu:-unknown CPU}, kernel $(uname -r), commit" \
    "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  "$dir/bench/lumora_engine_bench" "${1:-2}" "${2:-3}"
  echo
  "$dir/bench/lumora_handoff_floor" "${1:-2}"
  echo
  echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)."
} | tee "$out"
echo "written to $out"
