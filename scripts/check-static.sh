#!/usr/bin/env bash
# Static checks of every source of ours; any finding fails and only findings
# are printed. The program's source gets cppcheck with every check and
# clang-tidy with the checks .clang-tidy names. The rest of the tree, from the
# compile commands of a build, gets cppcheck's warning, performance and
# portability checks; the product code (the emulator and the driver layers)
# gets clang-tidy's bug-finding, analyzer and performance checks, the tests a
# shorter list of the bug-finding checks that catch faults a test can hide
# (moved-from values, dangling views, ignored results, sizeof and division
# slips): the analyzer's path search costs minutes on GoogleTest's macros and
# finds what the tests' own runs under the sanitizers find, and the style
# checks left out there spend half of clang-tidy's time on GoogleTest's own
# code.
#   scripts/check-static.sh [BUILD_DIR]   (default: configures build-static)
# CTest runs it with its own build folder (tests/static). A phase that finds
# no file to check fails, so that a check that saw nothing cannot pass.
set -eu  # not pipefail: a pipeline's verdict is its grep for findings
cd "$(dirname "$0")/.."
here=$(pwd)

for tool in cppcheck clang-tidy; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-static: $tool is not installed" >&2
    exit 1
  fi
done

build=${1:-build-static}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
# Absolute, wherever the folder is: cppcheck names a project's files relative
# to the working directory when the project file is given so.
build=$(cd "$build" && pwd)
# One entry for each source file, the first the build lists: a file built
# into several targets (the driver layer into its test and fuzz variants,
# which differ in a path or a define only) is checked once, as the product
# builds it, where each entry would check it again.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
awk '/^{$/ { entry = $0; next }
     entry != "" { entry = entry "\n" $0 }
     /^ *"file": / { file = $0; sub(/,$/, "", file) }
     /^},?$/ && entry != "" {
       sub(/,$/, "", entry)
       if (!(file in seen)) { seen[file] = 1; kept[++n] = entry }
       entry = ""
     }
     END { print "["; for (i = 1; i <= n; i++) print kept[i] (i < n ? "," : ""); print "]" }' \
  "$build/compile_commands.json" >"$database/compile_commands.json"
commands=$database/compile_commands.json
jobs=$(nproc)
failed=0

# The sources the build compiles under the given folders of the tree, one a
# line, sorted (a build folder inside the tree is not one of them).
sources_under() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$commands" |
    awk -v root="$here" 'BEGIN { n = split(ARGV[1], folders, " "); ARGV[1] = "" }
      { for (i = 1; i <= n; i++) if (index($0, root "/" folders[i] "/") == 1) { print; next } }' "$*" |
    sort -u
}

# Fails the run unless the phase named $1 has files to check ($2: one a line).
has_files() {
  if [ -z "$2" ]; then
    echo "check-static: $1: no file to check" >&2
    failed=1
    return 1
  fi
}

# clang-tidy's clean verdicts are kept between runs, in the tests' cache
# folder (PPC405_TEST_CACHE, by default ~/.cache/ppc405-jtag-idcode-eng),
# so that a run from a fresh clone checks again only what changed. A file's key is the hash of all that
# clang-tidy reads for it: the tools' versions, the checks and the header
# filter, .clang-tidy, the file's compile command, and its whole text after
# the preprocessor with the comments kept (every header it includes, the
# NOLINT comments among them), with the clone's folder named alike in all. Only clean verdicts are kept: a finding is
# looked for, and printed, on every run.
cache=$("$here/scripts/test-cache.sh" static-verdicts)
header_filter="$here/((emulator|drivers|tests)/|src/d2xx_backend\.h)"
tool_versions="$(clang-tidy --version; clang++ --version)"
# Each file's folder and compile command, a line each: FILE, a tab, FOLDER, a
# tab, COMMAND (unescaped from the JSON).
commands_by_file=$database/commands_by_file
awk '/^ *"directory": / { dir = $0; sub(/^ *"directory": "/, "", dir); sub(/",?$/, "", dir) }
     /^ *"command": / { cmd = $0; sub(/^ *"command": "/, "", cmd); sub(/",?$/, "", cmd)
                        gsub(/\\"/, "\"", cmd); gsub(/\\\\/, "\\", cmd) }
     /^ *"file": / { file = $0; sub(/^ *"file": "/, "", file); sub(/",?$/, "", file); print file "\t" dir "\t" cmd }' \
  "$commands" >"$commands_by_file"

# Checks one file with the checks $1 unless its key is kept; prints findings
# only, and keeps the key of a file found clean.
tidy_one() {
  local checks=$1 file=$2 entry folder command text key="" status=0 output
  entry=$(awk -F '\t' -v f="$file" '$1 == f { print; exit }' "$commands_by_file")
  folder=$(printf '%s' "$entry" | cut -f2)
  command=$(printf '%s' "$entry" | cut -f3-)
  # The compile command as clang's preprocessor, writing to standard output.
  local preprocess
  preprocess="clang++ $(printf '%s' "${command#* }" | sed 's/ -o [^ ]* / -E -C -o - /')"
  if text=$(cd "$folder" && eval "$preprocess" 2>/dev/null); then
    # The clone's own folder is named alike wherever it is, so that another
    # clone of the same sources finds the verdicts this one kept.
    key=$({ printf '%s\n' "$tool_versions" "$checks" "$header_filter" "$command"; cat "$here/.clang-tidy"; printf '%s' "$text"; } |
      sed "s|$here|/CLONE|g" | sha256sum | cut -c1-64)
    # A verdict found is kept a month from its last use.
    [ -e "$cache/$key" ] && touch "$cache/$key" && return 0
  fi
  output=$(clang-tidy --quiet -p "$database" -checks="$checks" -header-filter="$header_filter" "$file" 2>/dev/null) ||
    status=$?
  printf '%s\n' "$output"
  if [ "$status" -eq 0 ] && [ -n "$key" ] && ! printf '%s\n' "$output" | grep -qE '^/.*: (warning|error):'; then
    : >"$cache/$key"
  fi
  return "$status"
}
find "$cache" -type f -mtime +30 -delete 2>/dev/null || true
export -f tidy_one
export database here cache header_filter tool_versions commands_by_file

# clang-tidy over the files of $2 (one a line) with the checks $1, in
# parallel, with the headers of ours they include (the backends' shared
# header among them); prints findings only. Fails the run on a finding or on a file it
# could not check.
tidy() {
  local checks=$1 files=$2 status=0 output
  output=$(printf '%s\n' "$files" | xargs -d '\n' -P "$jobs" -n 1 bash -c 'tidy_one "$0" "$1"' "$checks") || status=$?
  if printf '%s\n' "$output" | grep -E '^/.*: (warning|error):'; then
    failed=1
  elif [ "$status" -ne 0 ]; then
    echo "check-static: clang-tidy could not check every file (status $status)" >&2
    failed=1
  fi
}

# The program: the system headers are not ours to check; windows.h is not
# there off Windows.
program=src/ppc405_jtag_idcode_eng.cpp
if has_files "the program" "$(sources_under src | grep -Fx "$here/$program")"; then
  cppcheck --quiet --enable=all --std=c++17 --language=c++ --inline-suppr --error-exitcode=1 \
    --suppress=missingIncludeSystem -Isrc "$program" || failed=1
  clang-tidy --quiet "$program" -- -std=c++17 -Isrc 2>/dev/null | grep -E ': (warning|error):' && failed=1
fi

# The rest of the tree. Left out, and why:
#  bugprone-easily-swappable-parameters  the model's (count, value) pairs are its interface
#  bugprone-narrowing-conversions        iterator offsets from sizes, checked where they are made
#  bugprone-branch-clone                 the TAP's transition table spells out every state
#  performance-inefficient-string-concatenation, -inefficient-vector-operation
#                                        messages and test tables, not hot paths
#  clang-analyzer-optin.performance.Padding  a few bytes in small tables
product_checks='-*,bugprone-*,performance-*'
product_checks+=',-bugprone-easily-swappable-parameters,-bugprone-narrowing-conversions,-bugprone-branch-clone'
product_checks+=',-performance-inefficient-string-concatenation,-performance-inefficient-vector-operation'
product_checks+=',clang-analyzer-*,-clang-analyzer-optin.performance.Padding'
# and no function longer than .clang-tidy's line threshold, as in the program
product_checks+=',readability-function-size'
test_checks='-*,bugprone-use-after-move,bugprone-dangling-handle,bugprone-unused-return-value,bugprone-unused-raii'
test_checks+=',bugprone-sizeof-expression,bugprone-suspicious-semicolon,bugprone-suspicious-memset-usage'
test_checks+=',bugprone-string-constructor,bugprone-string-literal-with-embedded-nul,bugprone-not-null-terminated-result'
test_checks+=',bugprone-undefined-memory-manipulation,bugprone-infinite-loop,bugprone-too-small-loop-variable'
test_checks+=',bugprone-integer-division,bugprone-misplaced-widening-cast,bugprone-signed-char-misuse'
test_checks+=',bugprone-fold-init-type,bugprone-inaccurate-erase,bugprone-posix-return'
test_checks+=',performance-unnecessary-copy-initialization,performance-move-const-arg'

product=$(sources_under emulator drivers)
tests=$(sources_under tests)

# cppcheck prints a "Checking FILE ..." line for each file it takes up; every
# file listed must be among them.
if has_files "cppcheck" "$product$tests"; then
  filters=()
  while IFS= read -r file; do
    filters+=("--file-filter=$file")
  done <<<"$(printf '%s\n' "$product" "$tests" | grep -v '^$')"
  output=$(cppcheck --project="$commands" --library=googletest \
    --enable=warning,performance,portability --inline-suppr --suppress=missingIncludeSystem \
    "${filters[@]}" -j"$jobs" --error-exitcode=1 2>&1) || failed=1
  printf '%s\n' "$output" | grep -E '^[^ ]+:[0-9]+:[0-9]+:' && failed=1
  checked=$(printf '%s\n' "$output" | sed -n 's/^Checking \(.*\) \.\.\.$/\1/p' | sort -u)
  missed=$(comm -23 <(printf '%s\n' "$product" "$tests" | grep -v '^$' | sort -u) <(printf '%s\n' "$checked"))
  if [ -n "$missed" ]; then
    echo "check-static: cppcheck did not check $(printf '%s\n' "$missed" | wc -l) of the files, first $(printf '%s\n' "$missed" | head -1)" >&2
    failed=1
  fi
fi

if has_files "clang-tidy on the emulator and the driver layers" "$product"; then
  tidy "$product_checks" "$product"
fi
if has_files "clang-tidy on the tests" "$tests"; then
  tidy "$test_checks" "$tests"
fi

exit "$failed"
