#!/usr/bin/env bash
# Static checks of the program's source: cppcheck with every check on, and
# clang-tidy with the checks .clang-tidy names; any finding fails. CTest runs
# it (tests/static); it also runs by hand from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

program=src/ppc405_jtag_idcode_eng.cpp
for tool in cppcheck clang-tidy; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-static: $tool is not installed" >&2
    exit 1
  fi
done

# The system headers are not ours to check; windows.h is not there off Windows.
cppcheck --quiet --enable=all --std=c++17 --language=c++ --inline-suppr --error-exitcode=1 \
  --suppress=missingIncludeSystem -Isrc "$program"

clang-tidy --quiet "$program" -- -std=c++17 -Isrc
echo "check-static: cppcheck and clang-tidy clean on $program"
