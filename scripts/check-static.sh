#!/usr/bin/env bash
# Static checks of every source of ours; any finding fails and only findings
# are printed. The program's source gets cppcheck with every check and
# clang-tidy with the checks .clang-tidy names; the rest of the tree (the
# emulator, the driver layers, the tests and benchmarks) gets cppcheck's
# warning, performance and portability checks and clang-tidy's bug-finding,
# analyzer and performance checks, from the compile commands of a build.
#   scripts/check-static.sh [BUILD_DIR]   (default: configures build-static)
# CTest runs it with its own build folder (tests/static).
set -eu  # not pipefail: a pipeline's verdict is its grep for findings
cd "$(dirname "$0")/.."

for tool in cppcheck clang-tidy run-clang-tidy; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-static: $tool is not installed" >&2
    exit 1
  fi
done

build=${1:-build-static}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

findings=0

# The program: the system headers are not ours to check; windows.h is not
# there off Windows.
program=src/ppc405_jtag_idcode_eng.cpp
cppcheck --quiet --enable=all --std=c++17 --language=c++ --inline-suppr --error-exitcode=1 \
  --suppress=missingIncludeSystem -Isrc "$program" || findings=1
clang-tidy --quiet "$program" -- -std=c++17 -Isrc 2>/dev/null | grep -E ': (warning|error):' && findings=1

# The rest of the tree. Left out, and why:
#  bugprone-easily-swappable-parameters  the model's (count, value) pairs are its interface
#  bugprone-narrowing-conversions        iterator offsets from sizes, checked where they are made
#  bugprone-branch-clone                 the TAP's transition table spells out every state
#  performance-inefficient-string-concatenation, -inefficient-vector-operation
#                                        messages and test tables, not hot paths
#  clang-analyzer-optin.performance.Padding  a few bytes in small tables
tree_checks='-*,bugprone-*,clang-analyzer-*,performance-*'
tree_checks+=',-bugprone-easily-swappable-parameters,-bugprone-narrowing-conversions,-bugprone-branch-clone'
tree_checks+=',-performance-inefficient-string-concatenation,-performance-inefficient-vector-operation'
tree_checks+=',-clang-analyzer-optin.performance.Padding'
here=$(pwd)
cppcheck --quiet --project="$build/compile_commands.json" --library=googletest \
  --enable=warning,performance,portability --inline-suppr --suppress=missingIncludeSystem \
  "--file-filter=emulator/*" "--file-filter=drivers/*" "--file-filter=tests/*" "--file-filter=bench/*" -j"$(nproc)" --error-exitcode=1 2>&1 | grep -E '^[^ ]+:[0-9]+:[0-9]+:' && findings=1
# The backends' shared header is checked with them, through their sources.
run-clang-tidy -p "$build" -quiet -j"$(nproc)" -checks="$tree_checks" \
  -header-filter="$here/((emulator|drivers|tests|bench)/|src/d2xx_backend\.h)" "$here/(emulator|drivers|tests|bench)/" 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | grep -E '^/.*: (warning|error):' && findings=1

exit "$findings"
