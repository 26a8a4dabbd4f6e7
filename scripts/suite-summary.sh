#!/usr/bin/env bash
# The end of a test run in one short table: for each suite (CTest label) how
# many tests passed, failed and were skipped, from CTest's JUnit report of
# the run. A test with no label counts as "other"; suites with no test in the
# run are left out. With TOTALS_FILE given, the run's passed, failed and
# skipped counts are appended to it as one line.
#   suite-summary.sh BUILD_DIR JUNIT_FILE TITLE [TOTALS_FILE]
set -euo pipefail

build=$1
junit=$2
title=$3
totals=${4:-}

# Each test's suite: one listing per label (a test with two labels goes to
# the first).
map=$(mktemp)
trap 'rm -f "$map"' EXIT
ctest --test-dir "$build" --print-labels | sed -n 's/^  //p' | while read -r label; do
  ctest --test-dir "$build" -N -L "^${label}\$" | sed -n "s/^ *Test *#[0-9]*: /${label}\t/p"
done >"$map"

awk -F '\t' -v title="$title" -v totals="$totals" '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function count(   suite) {
    if (name == "") return
    suite = (name in label) ? label[name] : "other"
    suites[suite] = 1
    if (skipped || status == "disabled") skip[suite]++
    else if (failed || status == "fail" || status == "notrun") fail[suite]++
    else pass[suite]++
    name = ""
  }
  FNR == NR { if (!($2 in label)) label[$2] = $1; next }
  /^[ \t]*<testcase name="/ {
    count()
    line = $0
    sub(/^[ \t]*<testcase name="/, "", line)
    name = unescape(substr(line, 1, index(line, "\"") - 1))
    status = line
    sub(/.* status="/, "", status)
    sub(/".*/, "", status)
    skipped = 0; failed = 0
    next
  }
  /^[ \t]*<skipped/ { skipped = 1 }
  /^[ \t]*<failure/ { failed = 1 }
  END {
    count()
    print title ", by suite:"
    n = 0
    for (suite in suites) order[++n] = suite
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && order[j - 1] > order[j]; j--) { t = order[j]; order[j] = order[j - 1]; order[j - 1] = t }
    for (i = 1; i <= n; i++) {
      s = order[i]
      printf "  %-15s %d passed, %d failed, %d skipped\n", s ":", pass[s], fail[s], skip[s]
      p += pass[s]; f += fail[s]; k += skip[s]
    }
    if (totals != "") printf "%d %d %d\n", p, f, k >> totals
  }
' "$map" "$junit"
