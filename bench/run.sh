#!/usr/bin/env bash
# Measures, side by side in one run, what identifying the emulated STB02500
# costs with this tool (emulated build, and the Linux hardware build over the
# stand-in libusb) and with OpenOCD and UrJTAG on the same emulated FT232H,
# on the stand-in's bus model (125 us per transfer, an empty bulk IN held for
# the chip's latency timer): wall time, CPU time, peak RSS, USB transfers per
# identification and per listed device, the time to give up on a silent
# adapter, the libftdi1 build against the emulated build paired by round, its
# CPU time against the peers' paired by round, system calls per
# identification, what each listed device adds to a listing, and
# instructions executed; and the yardsticks that explain them (a process
# that only sleeps the settle waits, the C++ runtime linked in, the stand-in
# that loads the shared C++ runtime). Prints a Markdown report and keeps it,
# with the raw figures, in build-bench/bench/.
#
# Usage: bench/run.sh [--rounds N] [--silent-rounds N] [--peer-silent-rounds N]
#                     [--callgrind-runs N] [--bus-transfer-us N]
#                     [--listing-rounds N] [--listing-devices N]
# (defaults 25, 5, 1, 3, 125, 15, 60; a count of 0 skips that part, a bus time of -1
# turns the bus model off). --into BENCHMARKS.md writes the report into that
# page's report section. Benchmarks only: nothing here is a test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake make g++ pkg-config libftdi1-dev libusb-1.0-0-dev \
  openocd urjtag valgrind strace python3 coreutils

build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target ppc405_jtag_idcode_eng_emulated ppc405_jtag_idcode_eng ppc405_jtag_idcode_eng_local_sysfs \
  libusb_ft232h_emu >/dev/null

# The C++ runtime linked in: the emulated build, a yardstick for what the
# dynamic loader spends on the runtime, and the stand-in libusb every tool
# is compared through, which then adds no C++ runtime to a tool that does not
# load one itself (the runtime's symbols stay inside, as exports.map says).
cmake -S . -B "$build/static-cxx-runtime" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc" \
  -DCMAKE_SHARED_LINKER_FLAGS="-static-libstdc++ -static-libgcc" >/dev/null
cmake --build "$build/static-cxx-runtime" -j"$(nproc)" --target ppc405_jtag_idcode_eng_emulated libusb_ft232h_emu \
  >/dev/null

# The launcher and the transfer counter are tools of the benchmark, not of
# the project: built here, outside the CMake tree and its tests.
mkdir -p "$build/bench"
g++ -std=c++17 -O2 -Wall -Wextra -Werror -o "$build/bench/timed_run" bench/timed_run.cpp
g++ -std=c++17 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$build/bench/libusb_count.so" bench/usb_count.cpp -ldl
gcc -std=c11 -O2 -Wall -Wextra -Werror -o "$build/bench/sleep_floor" bench/sleep_floor.c

python3 bench/measure.py \
  --timed-run "$build/bench/timed_run" \
  --usb-count "$build/bench/libusb_count.so" \
  --emulated "$build/src/ppc405_jtag_idcode_eng_emulated" \
  --emulated-static-runtime "$build/static-cxx-runtime/src/ppc405_jtag_idcode_eng_emulated" \
  --hardware "$build/drivers/libftdi/ppc405_jtag_idcode_eng" \
  --hardware-local-sysfs "$build/drivers/libftdi/ppc405_jtag_idcode_eng_local_sysfs" \
  --standin "$build/static-cxx-runtime/emulator/libusb_standin/libusb_ft232h_emu.so" \
  --standin-shared-runtime "$build/emulator/libusb_standin/libusb_ft232h_emu.so" \
  --sleep-floor "$build/bench/sleep_floor" \
  --workdir "$build/bench/work" \
  --json "$build/bench/results.json" \
  "$@" | tee "$build/bench/results.md"
