#!/usr/bin/env bash
# Builds the program on the emulated FT232H and STB02500 and runs it, as a
# user would run the real one beside a board. Exits with the program's status.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-packages.sh cmake make g++

cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo --target ppc405_jtag_idcode_eng_emulated -j"$(nproc)" >/dev/null
exec build-demo/src/ppc405_jtag_idcode_eng_emulated
