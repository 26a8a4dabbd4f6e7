#!/usr/bin/env bash
# The long fuzzing run of the program: builds the fuzz target with Clang and
# runs RUNS executions in all (default two million), shared among JOBS
# parallel libFuzzer jobs (default: one per core, at most 8), from the
# committed seeds; with SECONDS_LIMIT=N each job runs for N seconds instead; what they find stays in build-fuzz/corpus for the next run.
# FUZZER=usbredir_peer_fuzzer runs the usbredir face against a peer sending
# random valid packet sequences instead (its corpus: build-fuzz/corpus-usbredir);
# FUZZER=descriptor_fuzzer the Linux layer's listing, open and receive path
# against descriptors and transfers the input makes, from its seeds in
# tests/fuzz/descriptor_corpus (its corpus: build-fuzz/corpus-descriptor).
# A violated check stops its job and leaves the input as build-fuzz/crash-*;
# replay one with: build-fuzz/tests/fuzz/$FUZZER FILE
set -euo pipefail
cd "$(dirname "$0")/.."

case ${TARGET:-program} in
program) fuzzer=program_run_fuzzer seeds=corpus corpus=corpus max_len=512 ;;
descriptor) fuzzer=descriptor_fuzzer seeds=descriptor_corpus corpus=descriptor_corpus max_len=2048 ;;
*)
  echo "fuzz-long: TARGET is program or descriptor, not '$TARGET'" >&2
  exit 2
  ;;
esac

runs=${RUNS:-2000000}
seconds=${SECONDS_LIMIT:-0}
cores=$(nproc)
jobs=${JOBS:-$((cores < 8 ? cores : 8))}
fuzzer=${FUZZER:-program_run_fuzzer}
case "$fuzzer" in
program_run_fuzzer) corpus=corpus seeds=../tests/fuzz/corpus max_len=512 ;;
usbredir_peer_fuzzer) corpus=corpus-usbredir seeds= max_len=2048 ;;
descriptor_fuzzer) corpus=corpus-descriptor seeds=../tests/fuzz/descriptor_corpus max_len=2048 ;;
*)
  echo "fuzz-long: FUZZER is program_run_fuzzer, usbredir_peer_fuzzer or descriptor_fuzzer, not $fuzzer" >&2
  exit 64
  ;;
esac
scripts/install-packages.sh cmake make clang libclang-rt-14-dev libgtest-dev libgmock-dev pkg-config libftdi1-dev \
  libusb-1.0-0-dev libusbredirparser-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target "$fuzzer" -j"$cores" >/dev/null
mkdir -p "build-fuzz/$corpus"
rm -f build-fuzz/fuzz-*.log build-fuzz/crash-* build-fuzz/timeout-* build-fuzz/oom-*

start=$(date +%s)
# libFuzzer writes each job's log to fuzz-N.log in its working directory.
if [ "$seconds" -gt 0 ]; then
  budget=(-max_total_time="$seconds")
else
  budget=(-runs=$((runs / jobs)))
fi
(cd build-fuzz && timeout -s KILL $((seconds + 14400)) "tests/fuzz/$fuzzer" -jobs="$jobs" -workers="$jobs" \
  "${budget[@]}" -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$PWD/" \
  "$corpus" $seeds >/dev/null 2>&1) || true
elapsed=$(($(date +%s) - start))

done_runs=0
for log in build-fuzz/fuzz-*.log; do
  count=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log")
  if [ -z "$count" ]; then
    echo "fuzz-long: $log did not finish:" >&2
    tail -40 "$log" >&2
    exit 1
  fi
  done_runs=$((done_runs + count))
done
if compgen -G "build-fuzz/crash-*" >/dev/null || compgen -G "build-fuzz/timeout-*" >/dev/null ||
  compgen -G "build-fuzz/oom-*" >/dev/null; then
  echo "fuzz-long: a check failed; inputs left in build-fuzz/" >&2
  exit 1
fi
echo "fuzz-long: $fuzzer: $done_runs executions in $jobs jobs, $elapsed s, every check held;" \
  "corpus $(ls "build-fuzz/$corpus" | wc -l) inputs"
