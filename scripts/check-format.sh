#!/usr/bin/env bash
# Every C++ source and header of the tree as .clang-format lays it out; any
# drift is listed and fails. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed" >&2
  exit 1
fi
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
drifted=()
for file in "${sources[@]}"; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    drifted+=("$file")
  fi
done
if [ ${#drifted[@]} -ne 0 ]; then
  printf 'check-format: not as .clang-format lays it out: %s\n' "${drifted[@]}" >&2
  echo "check-format: scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} files as .clang-format lays them out"
