#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (the version
# constraints/ci.txt pins) makes of it; lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
# The pinned one from the Python packages, whatever else is on the path.
FORMAT=${CLANG_FORMAT:-$("$PYTHON" -c 'import clang_format; print(clang_format.get_executable("clang-format"))')}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  if ! "$FORMAT" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: not as $("$FORMAT" --version) formats them (clang-format -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format formats them"
