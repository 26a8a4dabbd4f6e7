#!/bin/sh
# Prints the folder, made if need be, where the tests keep part $1 of what
# one run hands to the next: PPC405_TEST_CACHE, by default
# ~/.cache/ppc405-jtag-idcode-eng (docs/development.md lists the parts).
#   scripts/test-cache.sh PART
set -eu
folder=${PPC405_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ppc405-jtag-idcode-eng}/$1
mkdir -p "$folder"
echo "$folder"
