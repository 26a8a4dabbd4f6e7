#!/usr/bin/env bash
# The release build the Linux packages are made from, as a user makes it
# from the docs: a clean build folder, Release, no tests, the hardware build
# required. packaging.deb packs it and packaging.install_and_options
# installs it (this check is their fixture, so it is built once a run).
#   release_build.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build=$2

. "$(dirname "$0")/outcome.sh"

rm -rf "$build"
mkdir -p "$build"
log=$build.log
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPPC405_HARDWARE=ON \
    >"$log" 2>&1 || { cat "$log"; fail "configure"; }
cmake --build "$build" -j4 >>"$log" 2>&1 || { tail -50 "$log"; fail "build"; }
echo "release build: $build"
