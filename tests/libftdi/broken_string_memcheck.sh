#!/bin/sh
# Runs the Linux hardware build over the stand-in libusb under valgrind's
# memcheck, the device sending one string descriptor with a broken bLength:
# passes when valgrind finds nothing, standard error is empty, the exit
# status is 0 and standard output is the usual run's, byte for byte, with
# the listing line given.
# usage: broken_string_memcheck.sh LISTING_LINE SCENARIO VALGRIND PROGRAM STANDIN
listing=$1
scenario=$2
valgrind=$3
program=$4
standin=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/broken-string.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/expected" <<END
JTAG IDCODE Reader - IBM STB02500 PowerPC405 via FT232H
=========================================================

FTDI devices found: 1
$listing

Device opened.
MPSSE Synchronized.
FT232H initialized, TCK ~1 MHz.
TAP -> Test-Logic-Reset -> Run-Test/Idle

=== Decoding IDCODE ===
Raw IDCODE      : 0x12955049
Manufacturer ID : 0x024 (IBM)
Part number     : 0x2955 (PowerPC405 / STB02500)
Version         : 0x1

[OK] IDCODE Matches expectations 0x12955049 (IBM STB02500 PowerPC405)
END

# Status 99 is valgrind's own, for any error it found; the program never uses it.
FT232H_EMU_SCENARIO="$scenario" LD_PRELOAD="$standin" \
  timeout -s KILL 120 "$valgrind" --quiet --error-exitcode=99 --track-origins=yes --log-file="$work/valgrind" \
  "$program" </dev/null >"$work/stdout" 2>"$work/stderr"
status=$?
failed=0
if [ "$status" -ne 0 ]; then
  echo "scenario '$scenario': exit status $status, expected 0" >&2
  failed=1
fi
if [ -s "$work/valgrind" ]; then
  echo "scenario '$scenario': memcheck found errors:" >&2
  cat "$work/valgrind" >&2
  failed=1
fi
if [ -s "$work/stderr" ]; then
  echo "scenario '$scenario': standard error not empty:" >&2
  cat "$work/stderr" >&2
  failed=1
fi
if ! cmp -s "$work/expected" "$work/stdout"; then
  echo "scenario '$scenario': standard output differs (expected, then got):" >&2
  diff "$work/expected" "$work/stdout" >&2
  failed=1
fi
exit "$failed"
