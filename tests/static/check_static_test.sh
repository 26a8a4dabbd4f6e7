#!/usr/bin/env bash
# scripts/check-static.sh judged on a small tree of its own: a program, one
# emulator source and one test, configured with the build folder inside the
# tree and outside it. Each case compares the check's whole stdout, stderr
# and exit status.
#   check_static_test.sh SOURCE_DIR SCRATCH_DIR
set -eu
source_dir=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
# The fixture's clean verdicts are kept apart from the tree's own.
export PPC405_TEST_CACHE=$scratch/cache

# A fresh copy of the fixture in $1: the check and its clang-tidy settings
# from the source tree, and sources that are clean under both tools.
make_tree() {
  local tree=$1
  mkdir -p "$tree/scripts" "$tree/src" "$tree/emulator" "$tree/tests"
  cp "$source_dir/scripts/check-static.sh" "$source_dir/scripts/test-cache.sh" "$tree/scripts/"
  cp "$source_dir/.clang-tidy" "$tree/"
  cat >"$tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(fixture CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_CXX_STANDARD 17)
add_executable(program src/ppc405_jtag_idcode_eng.cpp)
add_library(model STATIC emulator/model.cpp)
add_library(model_test STATIC tests/model_test.cpp)
EOF
  cat >"$tree/src/ppc405_jtag_idcode_eng.cpp" <<'EOF'
#include <cstdio>

int main()
{
    return std::puts("fixture") < 0 ? 1 : 0;
}
EOF
  cat >"$tree/emulator/model.cpp" <<'EOF'
struct model {
    model() : level(0) {}
    int level;
};

int model_level()
{
    const model m;
    return m.level;
}
EOF
  cat >"$tree/tests/model_test.cpp" <<'EOF'
int model_level();

bool model_starts_low()
{
    return model_level() == 0;
}
EOF
}

# Runs one case: $1 its name, $2 the build folder (relative to the tree, or
# absolute), $3 the expected exit status, $4 and $5 the expected stdout and
# stderr; the tree is $tree, already edited as the case needs.
check_case() {
  local name=$1 build=$2 status=$3 expected_out=$4 expected_err=$5 actual=0
  (cd "$tree" && cmake -S . -B "$build" >/dev/null)
  "$tree/scripts/check-static.sh" "$build" >"$scratch/$name.stdout" 2>"$scratch/$name.stderr" || actual=$?
  if [ "$actual" != "$status" ] ||
    [ "$(cat "$scratch/$name.stdout")" != "$expected_out" ] ||
    [ "$(cat "$scratch/$name.stderr")" != "$expected_err" ]; then
    echo "FAIL $name: exit $actual (expected $status)"
    echo "--- stdout:"; cat "$scratch/$name.stdout"
    echo "--- expected stdout:"; printf '%s\n' "$expected_out"
    echo "--- stderr:"; cat "$scratch/$name.stderr"
    echo "--- expected stderr:"; printf '%s\n' "$expected_err"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

# A constructor that leaves a member unset, the member never read: cppcheck's
# warning class sees it, clang-tidy's checks of the tree do not.
plant_cppcheck_finding() {
  cat >>"$1/emulator/model.cpp" <<'EOF'

struct gauge {
    gauge() {}
    int reading;
};
EOF
}
cppcheck_finding() {
  echo "$1/emulator/model.cpp:13:5: warning: Member variable 'gauge::reading' is not initialized in the constructor. [uninitMemberVar]"
}

tree=$scratch/clean
make_tree "$tree"
check_case clean_tree build 0 "" ""

for layout in inside outside; do
  tree=$scratch/planted-$layout
  make_tree "$tree"
  plant_cppcheck_finding "$tree"
  if [ "$layout" = inside ]; then build=build; else build=$scratch/planted-build-outside; fi
  check_case "cppcheck_finding_build_$layout" "$build" 1 "$(cppcheck_finding "$tree")" ""
done

# An integer division whose result is used as a float: bugprone, which the
# tests' lighter set keeps.
tree=$scratch/tidy
make_tree "$tree"
cat >"$tree/tests/model_test.cpp" <<'EOF'
int model_level();

double model_half_level()
{
    return model_level() / 2;
}
EOF
check_case clang_tidy_finding_in_a_test build 1 \
  "$tree/tests/model_test.cpp:5:12: error: result of integer division used in a floating point context; possible loss of precision [bugprone-integer-division,-warnings-as-errors]" ""

# A product function as long as .clang-tidy allows (80 lines from its
# opening brace to its closing one) is clean, one line more is a finding;
# the tests are not held to it.
plant_function() {
  local file=$1 name=$2 lines=$3 i
  {
    printf '\nint %s(int x)\n{\n' "$name"
    for ((i = 2; i < lines; ++i)); do printf '    x += %d;\n' "$i"; done
    printf '    return x;\n}\n'
  } >>"$file"
}
tree=$scratch/long
make_tree "$tree"
plant_function "$tree/emulator/model.cpp" longest_allowed 80
plant_function "$tree/tests/model_test.cpp" long_test 81
check_case function_of_80_lines build 0 "" ""
plant_function "$tree/emulator/model.cpp" one_line_too_long 81
check_case function_of_81_lines build 1 \
  "$tree/emulator/model.cpp:95:5: error: function 'one_line_too_long' exceeds recommended size/complexity thresholds [readability-function-size,-warnings-as-errors]" ""

# A phase left without files fails, whatever the others find.
tree=$scratch/no-tests
make_tree "$tree"
sed -i '/model_test/d' "$tree/CMakeLists.txt"
check_case no_test_sources build 1 "" "check-static: clang-tidy on the tests: no file to check"

tree=$scratch/no-emulator
make_tree "$tree"
sed -i '/emulator\/model.cpp/d' "$tree/CMakeLists.txt"
check_case no_emulator_sources build 1 "" "check-static: clang-tidy on the emulator and the driver layers: no file to check"

# Kept verdicts: a file found clean is skipped while all it reads is the
# same, and checked again when a header it includes changes.
tree=$scratch/kept
make_tree "$tree"
export PPC405_TEST_CACHE=$scratch/kept-tree-cache
kept=$PPC405_TEST_CACHE/static-verdicts
printf 'inline int model_base()\n{\n    return 0;\n}\n' >"$tree/tests/model_base.h"
sed -i '1i #include "model_base.h"' "$tree/tests/model_test.cpp"
check_case kept_first_run build 0 "" ""
kept_after_first=$(ls "$kept" | sort)
check_case kept_second_run build 0 "" ""
# Another clone of the same sources, elsewhere, finds the same verdicts.
rm -rf "$tree-elsewhere"
cp -r "$tree" "$tree-elsewhere"
rm -rf "$tree-elsewhere/build"
first_tree=$tree
tree=$tree-elsewhere
check_case kept_in_another_clone build 0 "" ""
tree=$first_tree
if [ "$(echo "$kept_after_first" | wc -l)" != 2 ] || [ "$(ls "$kept" | sort)" != "$kept_after_first" ]; then
  echo "FAIL kept_verdicts: one kept verdict for each of the two files, the same after a second run and in another clone; kept:"
  ls "$kept"
  failures=$((failures + 1))
else
  echo "ok kept_verdicts"
fi
cat >"$tree/tests/model_base.h" <<'EOF'
inline double model_base()
{
    return sizeof(int) / 3;
}
EOF
check_case kept_header_changed build 1 \
  "$tree/tests/model_base.h:3:12: error: result of integer division used in a floating point context; possible loss of precision [bugprone-integer-division,-warnings-as-errors]" ""

exit $((failures > 0))
