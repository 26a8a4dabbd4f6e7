#!/usr/bin/env bash
# What `cmake --install` does with the default prefix and a DESTDIR (every
# file under DESTDIR, the exact set of files, the one line about the udev
# rule; the emulated build only when its component is asked for; Debian's
# copyright file and changelog in neither, as they go into the .debs alone),
# how PPC405_HARDWARE behaves where pkg-config finds no libftdi1 (ON stops
# the configure naming it, AUTO goes on without the hardware build), and what
# a configure without GoogleTest says.
#   install_and_options.sh SOURCE_DIR WORK_DIR BUILD_DIR
# BUILD_DIR is the release build of release_build.sh, configured with the
# default prefix as a user configures it from the docs.
set -euo pipefail

source_dir=$1
work=$2
build=$3
program=ppc405_jtag_idcode_eng
package=ppc405-jtag-idcode-eng

. "$(dirname "$0")/outcome.sh"
. "$(dirname "$0")/documents.sh"
. "$(dirname "$0")/document_links.sh"

rm -rf "$work"
mkdir -p "$work"

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr/local ] || fail "default prefix: $prefix"
rm -f "$build/install_manifest.txt"

destdir=$work/destdir
touch "$work/before-install"
sleep 1
DESTDIR=$destdir cmake --install "$build" >"$work/install.stdout" 2>"$work/install.stderr" ||
    { cat "$work/install.stdout" "$work/install.stderr"; fail "cmake --install"; }
[ ! -s "$work/install.stderr" ] || fail "cmake --install wrote to stderr: $(cat "$work/install.stderr")"

readme=$(document_name README.md)
upstream_changelog=$(document_name CHANGELOG.md)
files=$(cd "$destdir" && find . -printf '%y %m %p\n' | sort)
expected_files="d 755 .
d 755 ./usr
d 755 ./usr/local
d 755 ./usr/local/bin
d 755 ./usr/local/lib
d 755 ./usr/local/lib/udev
d 755 ./usr/local/lib/udev/rules.d
d 755 ./usr/local/share
d 755 ./usr/local/share/doc
d 755 ./usr/local/share/doc/$package
d 755 ./usr/local/share/doc/$package/docs
d 755 ./usr/local/share/man
d 755 ./usr/local/share/man/man1
f 644 ./usr/local/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
f 644 ./usr/local/share/doc/$package/$upstream_changelog
f 644 ./usr/local/share/doc/$package/$readme
$(linked_document_lines "f 644 ./usr/local/share/doc/$package/")
f 644 ./usr/local/share/man/man1/$program.1.gz
f 755 ./usr/local/bin/$program"
expected_files=$(sort <<<"$expected_files")
[ "$files" = "$expected_files" ] || fail "installed files differ:
$(diff <(echo "$expected_files") <(echo "$files"))"
# What the installed README links to is installed beside it, under the name
# the link gives.
check_document_links "$destdir/usr/local/share/doc/$package"

# CMake's record of what it wrote, as paths in the prefix (DESTDIR goes in
# front of each): nothing outside the prefix, and nothing under the real
# prefix appeared.
manifest=$build/install_manifest.txt
[ -s "$manifest" ] || fail "no $manifest"
if grep -v "^/usr/local/" "$manifest"; then
    fail "installed outside the prefix (above)"
fi
while read -r path; do
    [ -n "$path" ] || continue
    [ -e "$destdir$path" ] || fail "$path is in the manifest but not under DESTDIR"
    if [ -e "$path" ] && [ "$path" -nt "$work/before-install" ]; then
        fail "$path was written outside DESTDIR"
    fi
done < <(cat "$manifest"; echo)
[ "$(grep -c . "$manifest")" -eq 11 ] || fail "manifest: $(cat "$manifest")"

# The output: one line per file, then the one line about the rule.
expected_stdout="-- Install configuration: \"Release\"
-- Installing: $destdir/usr/local/bin/$program
-- Installing: $destdir/usr/local/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
-- Installing: $destdir/usr/local/share/man/man1/$program.1.gz
-- Installing: $destdir/usr/local/share/doc/$package/$readme
-- Installing: $destdir/usr/local/share/doc/$package/$upstream_changelog
$(linked_document_lines "-- Installing: $destdir/usr/local/share/doc/$package/")
-- udev rule: /usr/local/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules; apply it without a replug: sudo udevadm control --reload-rules && sudo udevadm trigger; the user needs the plugdev group (sudo usermod -aG plugdev USER, then log in again)"
[ "$(cat "$work/install.stdout")" = "$expected_stdout" ] || fail "cmake --install printed:
$(diff <(echo "$expected_stdout") "$work/install.stdout")"

# The emulated build is installed only as its own component.
emulator_destdir=$work/emulator-destdir
DESTDIR=$emulator_destdir cmake --install "$build" --component emulator >"$work/emulator-install.stdout" \
    2>"$work/emulator-install.stderr" || { cat "$work/emulator-install.stderr"; fail "cmake --install --component emulator"; }
[ ! -s "$work/emulator-install.stderr" ] || fail "the emulator's install wrote to stderr: $(cat "$work/emulator-install.stderr")"
emulator_files=$(cd "$emulator_destdir" && find . -type f -printf '%m %p\n' | sort)
expected_emulator_files=$(sort <<END
755 ./usr/local/bin/${program}_emulated
644 ./usr/local/share/man/man1/${program}_emulated.1.gz
644 ./usr/local/share/man/man7/${program}_scenario.7.gz
END
)
[ "$emulator_files" = "$expected_emulator_files" ] || fail "the emulator component's files differ:
$(diff <(echo "$expected_emulator_files") <(echo "$emulator_files"))"

# No GoogleTest: one message naming the packages and the way without tests.
set +e
cmake -S "$source_dir" -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DPPC405_HARDWARE=OFF \
    >"$work/no-gtest.stdout" 2>"$work/no-gtest.stderr"
no_gtest_status=$?
set -e
[ "$no_gtest_status" -ne 0 ] || fail "configured without GoogleTest"
no_gtest_error=$(tr -s ' \n' ' ' <"$work/no-gtest.stderr" | sed 's/ $//')
expected_no_gtest_error="CMake Error at tests/CMakeLists.txt:6 (message): The test suite needs GoogleTest and GoogleMock, \
which were not found: install the Debian packages libgtest-dev and libgmock-dev, or configure with -DBUILD_TESTING=OFF to \
build without the tests."
[ "$no_gtest_error" = "$expected_no_gtest_error" ] || fail "configure without GoogleTest said: $(cat "$work/no-gtest.stderr")"
rm -rf "$work/no-gtest"

# No libftdi1 for pkg-config to find.
empty=$work/no-pkgconfig
mkdir -p "$empty"
set +e
PKG_CONFIG_LIBDIR=$empty PKG_CONFIG_PATH= cmake -S "$source_dir" -B "$work/hardware-on" -DBUILD_TESTING=OFF \
    -DPPC405_HARDWARE=ON >"$work/on.stdout" 2>"$work/on.stderr"
on_status=$?
PKG_CONFIG_LIBDIR=$empty PKG_CONFIG_PATH= cmake -S "$source_dir" -B "$work/hardware-auto" -DBUILD_TESTING=OFF \
    -DPPC405_HARDWARE=AUTO >"$work/auto.stdout" 2>"$work/auto.stderr"
auto_status=$?
set -e
[ "$on_status" -ne 0 ] || fail "PPC405_HARDWARE=ON configured without libftdi1"
on_error=$(sed -n '/^CMake Error/,/^$/p' "$work/on.stderr" | sed -n '2,$p' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/\.  */. /g')
expected_on_error="PPC405_HARDWARE=ON, but the Linux hardware build's dependencies were not found through pkg-config: libftdi1 (Debian package libftdi1-dev), libusb-1.0 (Debian package libusb-1.0-0-dev). Install them, or configure with -DPPC405_HARDWARE=OFF (or AUTO)."
[ "$on_error" = "$expected_on_error" ] || fail "PPC405_HARDWARE=ON error: $(cat "$work/on.stderr")"
[ "$auto_status" -eq 0 ] || fail "PPC405_HARDWARE=AUTO failed without libftdi1: $(cat "$work/auto.stderr")"
grep -qx -- "-- Not found through pkg-config: libftdi1 (Debian package libftdi1-dev), libusb-1.0 (Debian package libusb-1.0-0-dev): the Linux hardware build $program is skipped" \
    "$work/auto.stdout" || fail "PPC405_HARDWARE=AUTO said: $(grep -i 'libftdi' "$work/auto.stdout")"
if grep -q "/drivers/libftdi/CMakeFiles/$program.dir" "$work/hardware-auto/CMakeFiles/TargetDirectories.txt"; then
    fail "PPC405_HARDWARE=AUTO made the hardware target without libftdi1"
fi
echo "cmake --install: $(grep -c . "$manifest") files, all under DESTDIR$prefix; PPC405_HARDWARE=ON stops without libftdi1, AUTO goes on without the hardware build"
rm -rf "$work/hardware-on" "$work/hardware-auto"
