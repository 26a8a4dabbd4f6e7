#!/usr/bin/env bash
# The long fuzzing run of the program: builds the fuzz target with Clang and
# runs it for RUNS executions (default two million) from the committed seeds,
# keeping what it finds in build-fuzz/corpus for the next run. A violated
# check stops it, with the input that did it saved as build-fuzz/crash-*;
# replay one with: build-fuzz/tests/fuzz/program_run_fuzzer FILE
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-2000000}
scripts/install-packages.sh cmake make clang libclang-rt-14-dev libgtest-dev libgmock-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target program_run_fuzzer -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/corpus

start=$(date +%s)
timeout -s KILL 14400 build-fuzz/tests/fuzz/program_run_fuzzer -runs="$runs" -max_len=512 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus tests/fuzz/corpus
echo "fuzz-long: $runs executions in $(($(date +%s) - start)) s, every check held"
