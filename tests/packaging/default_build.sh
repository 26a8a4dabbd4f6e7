#!/usr/bin/env bash
# A configure that names no build type, as a user types the README's commands
# without -DCMAKE_BUILD_TYPE: a Release build, hardened as the packaged
# program is (PIE, BIND_NOW, GNU_RELRO, the stack protector's and FORTIFY's
# functions), made for the program alone in a scratch folder, then installed
# with the documents' and the udev rule's folders moved (CMAKE_INSTALL_DOCDIR,
# PPC405_UDEV_RULES_DIR): every file where those say, and the line about the
# rule naming where it went. And a build type or compile flags that the user
# gives are kept, on a first configure and on a later one.
#   default_build.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source_dir=$1
work=$2
program=ppc405_jtag_idcode_eng

. "$(dirname "$0")/outcome.sh"
. "$(dirname "$0")/documents.sh"
. "$(dirname "$0")/linux_hardening.sh"

command -v readelf >/dev/null 2>&1 || skip "readelf is not installed (test.sh installs it)"

rm -rf "$work"
mkdir -p "$work"
# The caller's environment chooses nothing here but where a case says so.
unset CXXFLAGS CMAKE_BUILD_TYPE

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

build=$work/build
cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF -DPPC405_HARDWARE=ON \
    -DCMAKE_INSTALL_DOCDIR=share/doc/custom-docdir -DPPC405_UDEV_RULES_DIR=/lib/udev/rules.d \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
[ "$(cache_value "$build" CMAKE_BUILD_TYPE)" = Release ] ||
    fail "no build type given: CMAKE_BUILD_TYPE is '$(cache_value "$build" CMAKE_BUILD_TYPE)', not Release"
grep -qx -- "-- No CMAKE_BUILD_TYPE given: building Release" "$work/configure.log" ||
    fail "the configure did not say it builds Release: $(cat "$work/configure.log")"
cmake --build "$build" -j4 --target "$program" release_documents >"$work/build.log" 2>&1 ||
    { tail -50 "$work/build.log"; fail "build"; }

binary=$build/drivers/libftdi/$program
check_linux_hardening "$binary"

readme=$(document_name README.md)
upstream_changelog=$(document_name CHANGELOG.md)
destdir=$work/destdir
DESTDIR=$destdir cmake --install "$build" >"$work/install.stdout" 2>"$work/install.stderr" ||
    { cat "$work/install.stdout" "$work/install.stderr"; fail "cmake --install"; }
[ ! -s "$work/install.stderr" ] || fail "cmake --install wrote to stderr: $(cat "$work/install.stderr")"
files=$(cd "$destdir" && find . -type f -printf '%m %p\n' | sort)
expected_files=$(sort <<END
755 ./usr/local/bin/$program
644 ./lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
644 ./usr/local/share/man/man1/$program.1.gz
644 ./usr/local/share/doc/custom-docdir/$readme
644 ./usr/local/share/doc/custom-docdir/$upstream_changelog
$(linked_document_lines "644 ./usr/local/share/doc/custom-docdir/")
END
)
[ "$files" = "$expected_files" ] || fail "installed files differ:
$(diff <(echo "$expected_files") <(echo "$files"))"
expected_stdout="-- Install configuration: \"Release\"
-- Installing: $destdir/usr/local/bin/$program
-- Installing: $destdir/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
-- Installing: $destdir/usr/local/share/man/man1/$program.1.gz
-- Installing: $destdir/usr/local/share/doc/custom-docdir/$readme
-- Installing: $destdir/usr/local/share/doc/custom-docdir/$upstream_changelog
$(linked_document_lines "-- Installing: $destdir/usr/local/share/doc/custom-docdir/")
-- udev rule: /lib/udev/rules.d/60-ppc405-jtag-ftdi.rules; apply it without a replug: sudo udevadm control --reload-rules && sudo udevadm trigger; the user needs the plugdev group (sudo usermod -aG plugdev USER, then log in again)"
[ "$(cat "$work/install.stdout")" = "$expected_stdout" ] || fail "cmake --install printed:
$(diff <(echo "$expected_stdout") "$work/install.stdout")"

# What the user gives is kept. Each case: a first configure (its command-line
# settings, then its environment) and the build type it must end with; none
# of these is hardened (only Release and RelWithDebInfo are). The hardware
# build is left out: the configure alone shows it.
#   expected build type | -D settings | environment
cases="Debug|-DCMAKE_BUILD_TYPE=Debug|
MinSizeRel||CMAKE_BUILD_TYPE=MinSizeRel
|-DCMAKE_BUILD_TYPE=|
||CXXFLAGS=-O1
|-DCMAKE_CXX_FLAGS=-O1|"
while IFS='|' read -r expected_type settings environment; do
    scratch=$work/configure-case
    rm -rf "$scratch"
    # shellcheck disable=SC2086 # each field is one word or none
    env $environment cmake -S "$source_dir" -B "$scratch" -DBUILD_TESTING=OFF -DPPC405_HARDWARE=OFF $settings \
        >"$scratch.log" 2>&1 || { cat "$scratch.log"; fail "configure with '$settings' '$environment'"; }
    type=$(cache_value "$scratch" CMAKE_BUILD_TYPE)
    [ "$type" = "$expected_type" ] ||
        fail "configure with '$settings' '$environment': CMAKE_BUILD_TYPE is '$type', not '$expected_type'"
    said=$(grep -- '^-- No CMAKE_BUILD_TYPE given' "$scratch.log" || true)
    case "$settings $environment" in
    *FLAGS*) expected_said="-- No CMAKE_BUILD_TYPE given, but compile flags: built with those alone, unhardened" ;;
    *) expected_said="" ;;
    esac
    [ "$said" = "$expected_said" ] || fail "configure with '$settings' '$environment' said: '$said'"
    hardened=$(grep -c -- '^-- Hardening: ' "$scratch.log" || true)
    [ "$hardened" -eq 0 ] || fail "configure with '$settings' '$environment' hardened a $expected_type build"
done <<<"$cases"
rm -rf "$work/configure-case" "$work/configure-case.log"

# A build type given later is taken as well, in place of the Release chosen
# for the first configure.
cmake "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/reconfigure.log" 2>&1 ||
    { cat "$work/reconfigure.log"; fail "configure again with RelWithDebInfo"; }
[ "$(cache_value "$build" CMAKE_BUILD_TYPE)" = RelWithDebInfo ] ||
    fail "a later -DCMAKE_BUILD_TYPE=RelWithDebInfo gave '$(cache_value "$build" CMAKE_BUILD_TYPE)'"
if grep -q -- '^-- No CMAKE_BUILD_TYPE given' "$work/reconfigure.log"; then
    fail "a configure with a build type said: $(grep -- '^-- No CMAKE_BUILD_TYPE' "$work/reconfigure.log")"
fi
echo "no build type: Release, hardened (PIE, BIND_NOW, GNU_RELRO, stack protector, FORTIFY: $checked);" \
    "installed with CMAKE_INSTALL_DOCDIR and PPC405_UDEV_RULES_DIR moved; a user's build type or flags kept"
rm -rf "$build"
