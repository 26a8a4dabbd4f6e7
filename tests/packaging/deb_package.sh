#!/usr/bin/env bash
# The Debian package as a user gets it: a Release build of a clean build
# folder, `cpack -G DEB`, then its name, control fields, every path with its
# mode and owner, the stripped program, the udev rule, the man page rendered
# by man, lintian's verdict, and an install, run and purge in a scratch
# Debian root that must end as it began.
#   deb_package.sh SOURCE_DIR WORK_DIR VERSION
# The scratch root (debootstrap, minbase plus the package's dependencies) is
# kept in WORK_DIR as a tarball and unpacked afresh for each run.
set -euo pipefail

source_dir=$1
work=$2
version=$3
# The emulated build of the same source: what the installed program must print.
emulated=$4
package=ppc405-jtag-idcode-eng
program=ppc405_jtag_idcode_eng

. "$(dirname "$0")/outcome.sh"

for tool in dpkg-deb dpkg-shlibdeps lintian man debootstrap chroot; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (test.sh installs it)"
done
[ "$(id -u)" -eq 0 ] || skip "the scratch root needs root (debootstrap, chroot)"

build=$work/build
rm -rf "$build" "$work/contents" "$work/root"
mkdir -p "$work"
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DPPC405_HARDWARE=ON \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j4 >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; fail "build"; }
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }

deb=$build/${package}_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$build"/*.deb 2>/dev/null)"

# Control fields: what CPack was told, and Depends as dpkg-shlibdeps worked
# it out from the program's shared libraries (names only: the version floors
# come from the libraries' symbols files).
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
[ "$depends" = "libc6 libftdi1-2 libgcc-s1 libstdc++6 libusb-1.0-0 " ] || fail "Depends names: $depends"

# Every path, its mode and owner: nothing more, nothing less.
listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
expected_listing="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/$program
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/udev/
drwxr-xr-x root/root ./usr/lib/udev/rules.d/
-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/$package/
-rw-r--r-- root/root ./usr/share/doc/$package/CHANGELOG.md
-rw-r--r-- root/root ./usr/share/doc/$package/README.md
-rw-r--r-- root/root ./usr/share/doc/$package/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$package/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz"
[ "$listing" = "$expected_listing" ] || fail "package contents differ:
$(diff <(echo "$expected_listing") <(echo "$listing"))"

dpkg-deb -R "$deb" "$work/contents"
contents=$work/contents

# The control scripts: postinst (udev reload) and postrm, executable.
for script in postinst postrm; do
    [ -x "$contents/DEBIAN/$script" ] || fail "DEBIAN/$script missing or not executable"
    cmp -s "$contents/DEBIAN/$script" "$source_dir/packaging/debian/$script" || fail "DEBIAN/$script differs from the source"
done

# The program: stripped, and carrying its version string. (grep reads all of
# a pipe here: with -q it would leave at the first match, and the writer's
# SIGPIPE would fail the pipeline.)
binary=$contents/usr/bin/$program
file -b "$binary" | grep ', stripped$' >/dev/null || fail "not stripped: $(file -b "$binary")"
if readelf -S --wide "$binary" | grep -E '\.(symtab|debug_[a-z]+) ' >/dev/null; then
    fail "symbol or debug sections left: $(readelf -S --wide "$binary" | grep -E '\.(symtab|debug)')"
fi
strings -a "$binary" | grep -x "$program $version" >/dev/null || fail "no '$program $version' string in the program"

# The udev rule: the project's own file, each rule line giving plugdev and
# the seat's user access.
rule=$contents/usr/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
cmp -s "$rule" "$source_dir/packaging/udev/60-ppc405-jtag-ftdi.rules" || fail "the rule differs from packaging/udev"
rule_lines=$(grep -v '^#' "$rule" | grep -c .)
access_lines=$(grep -c '^SUBSYSTEM=="usb", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="60[0-9a-f][0-9a-f]", MODE="0660", GROUP="plugdev", TAG+="uaccess"$' "$rule")
[ "$rule_lines" -eq 5 ] && [ "$access_lines" -eq 5 ] || fail "rule lines: $rule_lines, with plugdev and uaccess: $access_lines"

# The copyright file: the licence, in Debian's machine-readable form.
copyright=$contents/usr/share/doc/$package/copyright
head -1 "$copyright" | grep -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' >/dev/null ||
    fail "copyright: no Format line"
grep -qx 'Copyright: 2026 the ppc405_jtag_idcode_eng developers' "$copyright" || fail "copyright: no Copyright line"
licence_body=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
copyright_body=$(sed -n '/^ Permission is hereby granted/,$p' "$copyright" | sed 's/^ \.$//; s/^ //')
[ "$licence_body" = "$copyright_body" ] || fail "copyright: licence text differs from LICENSE"

# The man page: renders without a warning, names the version, and has the
# sections a user looks for.
man_page=$contents/usr/share/man/man1/$program.1.gz
rendered=$(MANWIDTH=80 man --warnings -l "$man_page" 2>"$work/man.stderr" | col -b)
[ ! -s "$work/man.stderr" ] || fail "man -l warns: $(cat "$work/man.stderr")"
for heading in NAME SYNOPSIS DESCRIPTION WIRING "EXIT STATUS" OUTCOMES TROUBLESHOOTING FILES; do
    grep -qx "$heading" <<<"$rendered" || fail "man page: no $heading section"
done
grep -q "$program $version" <<<"$rendered" || fail "man page: no '$program $version' in its footer"

# lintian: no error (its warnings and notes are printed for the reader).
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors"
fi

# The scratch root: minbase plus the dependencies the package declares,
# made once for this list of dependencies.
dependency_list=$(echo $depends | tr ' ' ',')
root_tar=$work/root-$(echo "$dependency_list" | md5sum | cut -c1-12).tar
if [ ! -f "$root_tar" ]; then
    rm -rf "$work/root-new" "$work"/root-*.tar
    debootstrap --variant=minbase --include="$dependency_list" bookworm "$work/root-new" http://deb.debian.org/debian \
        >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; fail "debootstrap (log: $work/debootstrap.log)"; }
    tar -C "$work/root-new" -cf "$root_tar.part" . && mv "$root_tar.part" "$root_tar"
    rm -rf "$work/root-new"
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$root_tar"

# What the root holds, less dpkg's own records and logs.
snapshot() {
    (cd "$root" && find . -path ./var/lib/dpkg -prune -o -path ./var/log -prune -o -path ./var/cache -prune -o \
        -printf '%y %m %u %g %s %p\n' | sort)
}
snapshot >"$work/before.txt"

dpkg --root="$root" -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i in the scratch root"; }
status=$(chroot "$root" dpkg-query -W -f='${Status} ${Version}' "$package")
[ "$status" = "install ok installed $version" ] || fail "after install: $status"
[ -x "$root/usr/bin/$program" ] || fail "the program is not in /usr/bin"

# The scratch root sees no USB device: the no-device outcome, whole.
set +e
chroot "$root" /usr/bin/timeout -s KILL 30 /usr/bin/$program </dev/null >"$work/run.stdout" 2>"$work/run.stderr"
run_status=$?
set -e
env -u FT232H_EMU_SCENARIO_FILE FT232H_EMU_SCENARIO='devices none' "$emulated" </dev/null \
    >"$work/expected.stdout" 2>"$work/expected.stderr" && fail "the emulated build found a device in 'devices none'"
cmp -s "$work/expected.stdout" "$work/run.stdout" || fail "installed program's stdout: $(cat "$work/run.stdout")"
cmp -s "$work/expected.stderr" "$work/run.stderr" || fail "installed program's stderr: $(cat "$work/run.stderr")"
[ -s "$work/expected.stderr" ] || fail "the emulated build said nothing without a device"
[ "$run_status" -eq 1 ] || fail "installed program's exit status: $run_status"

dpkg --root="$root" --purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the purge left the root changed (above)"
status=$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
[ "$status" = "not-installed" ] || [ -z "$status" ] || fail "after purge: $status"

rm -rf "$root"
echo "deb package: $(basename "$deb"), Depends: $(field Depends); lintian: no errors;" \
    "installed, ran (exit $run_status, no device) and purged in a scratch root"
