#!/usr/bin/env bash
# Builds the engine benchmark and writes its table to bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_PYTHON=OFF \
  -DLUMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" --target lumora_engine_bench -j "$(nproc)"
out="bench/results/engine-$(date +%Y-%m-%d).md"
{
  echo "# Engine hand-off, $(date +%Y-%m-%d), $(nproc) cores, $(uname -m)"
  echo
  "$dir/bench/lumora_engine_bench" "${1:-3}"
} | tee "$out"
echo "written to $out"
