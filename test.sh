#!/usr/bin/env bash
# Installs what the build and tests need, then configures, builds and runs
# every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake make g++ pkg-config            # build
  libgtest-dev libgmock-dev            # unit and scenario tests
  libftdi1-dev libusb-1.0-0-dev        # the Linux hardware build
  openocd urjtag                       # independent JTAG tools as peers
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 wine64  # Windows build under Wine
  clang libclang-rt-14-dev valgrind cppcheck clang-tidy   # sanitizers, fuzzing, static checks
  qemu-system-x86 libusbredirparser-dev busybox-static     # a real Linux kernel in a virtual machine
)
scripts/install-packages.sh "${packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

# The whole suite again, built by Clang with AddressSanitizer and
# UndefinedBehaviorSanitizer: any finding ends the process that made it and
# fails its test. Warnings are errors here as in the GCC build, and only this
# build has the libFuzzer target with its short run (libFuzzer is Clang's).
CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPPC405_SANITIZE="address;undefined"
cmake --build build-sanitize -j"$(nproc)"
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" "$@"
