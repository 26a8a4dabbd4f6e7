#!/usr/bin/env bash
# Installs what the build and tests need, then configures, builds and runs
# every test through CTest, and ends with a count of each suite's results.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake make g++ pkg-config ccache     # build (ccache: objects kept from one clone's build for the next)
  libgtest-dev libgmock-dev            # unit and scenario tests
  libftdi1-dev libusb-1.0-0-dev        # the Linux hardware build
  openocd urjtag ftdi-eeprom           # independent JTAG and EEPROM tools as peers
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine64  # Windows build under Wine
  wine32:i386                          # the 32-bit Windows program under Wine (adds the i386 architecture)
  clang libclang-rt-14-dev valgrind cppcheck clang-tidy clang-format  # sanitizers, fuzzing, static and format checks
  qemu-system-x86 libusbredirparser-dev busybox-static     # a real Linux kernel in a virtual machine
  dpkg-dev lintian devscripts debootstrap man-db file unzip  # the release packages and their checks (devscripts: hardening-check)
)
scripts/install-packages.sh "${packages[@]}"

started=$(date +%s)
totals=$(mktemp)
trap 'rm -f "$totals"' EXIT

# Most tests spend their time waiting (on the emulated chip's clock, a
# silent adapter's five seconds, Wine, dpkg), so CTest runs three at a time
# for each processor. A test that keeps a processor busy all along (each
# boot of the real kernel, the static checks) counts as two (its
# PROCESSORS): at most three of those share two processors, and CTest
# finds two free slots for one soon, where it waited long for three while
# the short tests kept taking them.
jobs=$(($(nproc) * 3))

# Runs one build's tests, then prints each suite's counts after CTest's own
# lines; a failing suite stops the script there, as CTest's status says.
run_suite() {
  local build=$1 title=$2 status=0
  shift 2
  rm -f "$build/test-results.xml"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --output-junit "$PWD/$build/test-results.xml" "$@" ||
    status=$?
  if [ -f "$build/test-results.xml" ]; then
    scripts/suite-summary.sh "$build" "$build/test-results.xml" "$title" "$totals"
  fi
  return "$status"
}

print_totals() {
  awk '{ p += $1; f += $2; s += $3 } END { printf "total: %d passed, %d failed, %d skipped\n", p, f, s }' "$totals"
  echo "test.sh: $(($(date +%s) - started)) s from configure to the last test"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

# The whole suite again, built by Clang with AddressSanitizer and
# UndefinedBehaviorSanitizer: any finding ends the process that made it and
# fails its test. Warnings are errors here as in the GCC build, and only this
# build has the libFuzzer target with its short run (libFuzzer is Clang's).
# It is configured and built while the GCC build's tests run, which leave
# the processors idle for much of their time (downloads, the scratch root,
# waits on the emulated chip's clock), at the lowest priority so that it
# takes only that idle time and the tests run as they would alone; its
# output goes to a log, shown when it fails.
mkdir -p build-sanitize
sanitize_log=build-sanitize/build.log
(
  CC=clang CXX=clang++ nice -n 19 cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPPC405_SANITIZE="address;undefined" &&
    nice -n 19 cmake --build build-sanitize -j"$(nproc)"
) >"$sanitize_log" 2>&1 &
sanitize_build=$!
echo "test.sh: building build-sanitize beside the GCC build's tests (log: $sanitize_log)"

gcc_status=0
run_suite build "GCC build" "$@" || gcc_status=$?
sanitize_status=0
wait "$sanitize_build" || sanitize_status=$?
if [ "$gcc_status" -ne 0 ]; then
  print_totals
  exit 1
fi
if [ "$sanitize_status" -ne 0 ]; then
  tail -n 60 "$sanitize_log"
  echo "test.sh: the sanitized build failed (status $sanitize_status; the whole log: $sanitize_log)"
  print_totals
  exit 1
fi
run_suite build-sanitize "Clang build with ASan and UBSan" "$@" || { print_totals; exit 1; }
print_totals
