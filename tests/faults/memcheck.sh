#!/bin/sh
# Runs the emulated program on one scenario under valgrind's memcheck, on
# virtual time: passes when valgrind finds nothing and the program ends with
# the exit status the scenario calls for.
# usage: memcheck.sh EXPECTED_STATUS SCENARIO VALGRIND PROGRAM
expected=$1
scenario=$2
valgrind=$3
program=$4
log=$(mktemp "${TMPDIR:-/tmp}/memcheck.XXXXXX")
trap 'rm -f "$log"' EXIT

# Status 99 is valgrind's own, for any error it found; the program never uses it.
FT232H_EMU_CLOCK=virtual FT232H_EMU_SCENARIO="$scenario" \
  timeout -s KILL 300 "$valgrind" --quiet --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --log-file="$log" \
  "$program" </dev/null >/dev/null 2>&1
status=$?
if [ "$status" -ne "$expected" ] || [ -s "$log" ]; then
  echo "scenario '$scenario': exit status $status, expected $expected" >&2
  cat "$log" >&2
  exit 1
fi
