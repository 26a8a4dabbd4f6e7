#!/usr/bin/env bash
# A station with several fixtures: four runs of the Linux hardware build at
# once, each on its own adapter (PPC405_JTAG_ADAPTER), against one run alone,
# paired round by round, on the stand-in libusb's bus model. Prints its
# Markdown section of BENCHMARKS.md. Benchmarks only: nothing here is a test.
#
# Usage: bench/station.sh [--rounds N] [--warmup N]   (defaults 20, 2)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake make g++ pkg-config libftdi1-dev libusb-1.0-0-dev python3

build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ppc405_jtag_idcode_eng libusb_ft232h_emu >/dev/null

mkdir -p "$build/bench"
python3 bench/station.py \
  --program "$build/drivers/libftdi/ppc405_jtag_idcode_eng" \
  --standin "$build/emulator/libusb_standin/libusb_ft232h_emu.so" \
  --workdir "$build/bench/station" \
  "$@" | tee "$build/bench/station.md"
