#!/usr/bin/env bash
# The Debian packages as a user gets them: the release build of
# release_build.sh packed by `cpack -G DEB`, which is refused while dpkg-shlibdeps or file is missing from
# PATH, then the two packages (the tool, and the emulated build) with their
# names, control fields, every path with its mode and owner, the stripped
# programs, the udev rule, the man pages rendered by man, lintian's verdict
# (--pedantic: nothing above info, each info tag explained in docs/linux.md),
# and an install, run and purge of both in a scratch Debian root that must
# end as it began.
#   deb_package.sh SOURCE_DIR WORK_DIR VERSION EMULATED_PROGRAM BUILD_DIR
# The packages are made in WORK_DIR/packages.
# The scratch root (debootstrap, minbase plus the packages' dependencies) is
# kept in WORK_DIR as a tarball and unpacked afresh for each run.
set -euo pipefail

source_dir=$1
work=$2
version=$3
# The emulated build of the same source: what the installed programs must print.
emulated=$4
build=$5
package=ppc405-jtag-idcode-eng
emulator_package=ppc405-jtag-idcode-eng-emulator
program=ppc405_jtag_idcode_eng
emulated_program=ppc405_jtag_idcode_eng_emulated
scenario_page=ppc405_jtag_idcode_eng_scenario

. "$(dirname "$0")/outcome.sh"
. "$(dirname "$0")/documents.sh"
. "$(dirname "$0")/document_links.sh"

for tool in dpkg-deb dpkg-shlibdeps file lintian man debootstrap chroot; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (test.sh installs it)"
done
[ "$(id -u)" -eq 0 ] || skip "the scratch root needs root (debootstrap, chroot)"

packages=$work/packages
rm -rf "$packages" "$work/contents" "$work/emulator-contents" "$work/root"
mkdir -p "$packages"

# Without dpkg-shlibdeps or file on PATH, cpack refuses the .deb: its output
# whole, and no package left behind. The PATH given is the test's own, with
# the one tool left out.
path_without() {
    local hidden=$1 dir=$work/path-without-$1 entry name
    rm -rf "$dir"
    mkdir -p "$dir"
    local IFS=:
    for entry in $PATH; do
        for name in "$entry"/*; do
            [ -x "$name" ] && [ ! -d "$name" ] || continue
            [ "${name##*/}" != "$hidden" ] || continue
            [ -e "$dir/${name##*/}" ] || ln -s "$name" "$dir/${name##*/}"
        done
    done
    echo "$dir"
}
for hidden in dpkg-shlibdeps file; do
    reduced_path=$(path_without "$hidden")
    set +e
    (cd "$build" && PATH=$reduced_path cpack -G DEB -B "$packages" >"$work/cpack-$hidden.stdout" 2>"$work/cpack-$hidden.stderr")
    refused=$?
    set -e
    # CMake wraps the message to its own width: compared with runs of
    # blanks and line ends as one space.
    expected_stderr="CMake Error at $source_dir/packaging/cpack_checks.cmake:16 (message): cpack -G DEB needs $hidden \
to work out the packages' Depends: install the Debian packages dpkg-dev and file. CPack Error: Cannot initialize the \
generator DEB"
    [ "$refused" -ne 0 ] || fail "cpack -G DEB went on without $hidden on PATH"
    [ ! -s "$work/cpack-$hidden.stdout" ] || fail "cpack without $hidden printed: $(cat "$work/cpack-$hidden.stdout")"
    said=$(tr -s ' \n' ' ' <"$work/cpack-$hidden.stderr" | sed 's/ $//')
    [ "$said" = "$expected_stderr" ] || fail "cpack without $hidden said: $(cat "$work/cpack-$hidden.stderr")"
    if ls "$packages"/*.deb >/dev/null 2>&1; then
        fail "cpack without $hidden left $(ls "$packages"/*.deb)"
    fi
done

(cd "$build" && cpack -G DEB -B "$packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }

deb=$packages/${package}_${version}_amd64.deb
emulator_deb=$packages/${emulator_package}_${version}_amd64.deb
for made in "$deb" "$emulator_deb"; do
    [ -f "$made" ] || fail "no $made; cpack made: $(ls "$packages"/*.deb 2>/dev/null)"
done
[ "$(ls "$packages"/*.deb | wc -l)" -eq 2 ] || fail "cpack made more than the two packages: $(ls "$packages"/*.deb)"

# The documents' install commands name the packages where they are made:
# in the folder where the README's "Making the packages" runs cpack.
package_folder=$(sed -n 's/^(cd \([^ )]*\) && cpack -G DEB)$/\1/p' "$source_dir/README.md")
[ -n "$package_folder" ] || fail "README.md: no line (cd FOLDER && cpack -G DEB)"
install_commands=$(cd "$source_dir" && grep -n -o 'apt-get install \./[^ ]*\.deb' README.md docs/*.md)
[ -n "$install_commands" ] || fail "no apt-get install ./PACKAGE.deb in README.md or docs/*.md"
while IFS= read -r command; do
    case ${command#*apt-get install ./} in
    "$package_folder/$(basename "$deb")" | "$package_folder/$(basename "$emulator_deb")") ;;
    *) fail "$command: cpack -G DEB makes $package_folder/$(basename "$deb") and $package_folder/$(basename "$emulator_deb")" ;;
    esac
done <<<"$install_commands"

# Control fields: what CPack was told, and Depends as dpkg-shlibdeps worked
# it out from the programs' shared libraries (names only: the version floors
# come from the libraries' symbols files).
field() { dpkg-deb -f "$1" "$2"; }
dependency_names() { tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' '; }
maintainer="ppc405_jtag_idcode_eng developers <ppc405_jtag_idcode_eng@packages.invalid>"
[ "$(field "$deb" Package)" = "$package" ] || fail "Package: $(field "$deb" Package)"
[ "$(field "$emulator_deb" Package)" = "$emulator_package" ] || fail "Package: $(field "$emulator_deb" Package)"
for made in "$deb" "$emulator_deb"; do
    [ "$(field "$made" Version)" = "$version" ] || fail "$made: Version: $(field "$made" Version)"
    [ "$(field "$made" Architecture)" = amd64 ] || fail "$made: Architecture: $(field "$made" Architecture)"
    [ "$(field "$made" Section)" = electronics ] || fail "$made: Section: $(field "$made" Section)"
    [ "$(field "$made" Maintainer)" = "$maintainer" ] || fail "$made: Maintainer: $(field "$made" Maintainer)"
done
depends=$(field "$deb" Depends | dependency_names)
[ "$depends" = "libc6 libftdi1-2 libgcc-s1 libstdc++6 libusb-1.0-0 " ] || fail "Depends names: $depends"
emulator_depends=$(field "$emulator_deb" Depends | dependency_names)
[ "$emulator_depends" = "libc6 libgcc-s1 libstdc++6 " ] || fail "the emulator's Depends names: $emulator_depends"
synopsis=$(field "$deb" Description | sed -n 1p)
[ "$synopsis" = "JTAG IDCODE check of an IBM STB02500 (PowerPC 405) via an FTDI FT232H" ] || fail "synopsis: $synopsis"
synopsis=$(field "$emulator_deb" Description | sed -n 1p)
[ "$synopsis" = "JTAG IDCODE check of an emulated FT232H and STB02500, for station scripts" ] ||
    fail "the emulator's synopsis: $synopsis"

# Every path, its mode and owner: nothing more, nothing less. Documents over
# 4 kB go gzip'd, the others as they are; the tool's package holds nothing
# of the emulator.
readme=$(document_name README.md)
upstream_changelog=$(document_name CHANGELOG.md)
[ "$readme" = README.md.gz ] || fail "README.md is 4 kB or less: it should not be"
listing_of() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }' | sort; }
listing=$(listing_of "$deb")
expected_listing=$(sort <<END
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/$program
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/udev/
drwxr-xr-x root/root ./usr/lib/udev/rules.d/
-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/$package/
-rw-r--r-- root/root ./usr/share/doc/$package/$upstream_changelog
-rw-r--r-- root/root ./usr/share/doc/$package/$readme
-rw-r--r-- root/root ./usr/share/doc/$package/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$package/copyright
drwxr-xr-x root/root ./usr/share/doc/$package/docs/
$(linked_document_lines "-rw-r--r-- root/root ./usr/share/doc/$package/")
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz
END
)
[ "$listing" = "$expected_listing" ] || fail "package contents differ:
$(diff <(echo "$expected_listing") <(echo "$listing"))"
emulator_listing=$(listing_of "$emulator_deb")
expected_emulator_listing=$(sort <<END
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/$emulated_program
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/$emulator_package/
-rw-r--r-- root/root ./usr/share/doc/$emulator_package/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/$emulator_package/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/$emulated_program.1.gz
drwxr-xr-x root/root ./usr/share/man/man7/
-rw-r--r-- root/root ./usr/share/man/man7/$scenario_page.7.gz
END
)
[ "$emulator_listing" = "$expected_emulator_listing" ] || fail "the emulator package's contents differ:
$(diff <(echo "$expected_emulator_listing") <(echo "$emulator_listing"))"

dpkg-deb -R "$deb" "$work/contents"
contents=$work/contents
dpkg-deb -R "$emulator_deb" "$work/emulator-contents"
emulator_contents=$work/emulator-contents
# What the installed README links to is installed beside it, under the name
# the link gives.
check_document_links "$contents/usr/share/doc/$package"

# The control scripts: postinst and postrm in the tool's package, executable;
# none in the emulator's.
for script in postinst postrm; do
    [ -x "$contents/DEBIAN/$script" ] || fail "DEBIAN/$script missing or not executable"
    cmp -s "$contents/DEBIAN/$script" "$source_dir/packaging/debian/$script" || fail "DEBIAN/$script differs from the source"
done
control_files=$(ls "$emulator_contents/DEBIAN" | tr '\n' ' ')
[ "$control_files" = "control md5sums " ] || fail "the emulator package's control files: $control_files"

# The programs: stripped, and carrying their version string. (grep reads all
# of a pipe here: with -q it would leave at the first match, and the
# writer's SIGPIPE would fail the pipeline.)
for binary in "$contents/usr/bin/$program" "$emulator_contents/usr/bin/$emulated_program"; do
    file -b "$binary" | grep ', stripped$' >/dev/null || fail "not stripped: $(file -b "$binary")"
    if readelf -S --wide "$binary" | grep -E '\.(symtab|debug_[a-z]+) ' >/dev/null; then
        fail "symbol or debug sections left: $(readelf -S --wide "$binary" | grep -E '\.(symtab|debug)')"
    fi
    strings -a "$binary" | grep -x "$program $version" >/dev/null || fail "no '$program $version' string in $binary"
done

# The udev rule: the project's own file, acting on add and change events
# only, each rule line giving plugdev and the seat's user access. Which
# products it names is the layer's chip table's to say
# (libftdi.chip_table.the_udev_rule_gives_access_to_every_listed_product_and_no_other).
rule=$contents/usr/lib/udev/rules.d/60-ppc405-jtag-ftdi.rules
cmp -s "$rule" "$source_dir/packaging/udev/60-ppc405-jtag-ftdi.rules" || fail "the rule differs from packaging/udev"
rule_lines=$(grep -v '^#' "$rule" | grep . || true)
products=$(grep -o 'ATTRS{idProduct}=="[0-9a-f]\{4\}"' "$rule" | sed 's/.*=="\(.*\)"/\1/')
[ -n "$products" ] || fail "the rule names no product"
expected_rule_lines='ACTION!="add|change", GOTO="ppc405_jtag_ftdi_end"'
for product in $products; do
    expected_rule_lines+="
SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"$product\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\""
done
expected_rule_lines+='
LABEL="ppc405_jtag_ftdi_end"'
[ "$rule_lines" = "$expected_rule_lines" ] || fail "rule lines differ:
$(diff <(echo "$expected_rule_lines") <(echo "$rule_lines"))"

# The copyright file, the same in both packages: Debian's machine-readable
# format 1.0, a header, one Files paragraph and the licence's own paragraph
# with LICENSE's permission text.
copyright=$contents/usr/share/doc/$package/copyright
cmp -s "$copyright" "$emulator_contents/usr/share/doc/$emulator_package/copyright" ||
    fail "the packages' copyright files differ"
licence_text=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /')
expected_copyright="Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ppc405_jtag_idcode_eng
Upstream-Contact: $maintainer
Source: the ppc405_jtag_idcode_eng source release $version

Files: *
Copyright: 2026 the ppc405_jtag_idcode_eng developers
License: Expat

License: Expat
$licence_text"
[ "$(cat "$copyright")" = "$expected_copyright" ] || fail "copyright differs:
$(diff <(echo "$expected_copyright") "$copyright")"

# The Debian changelog: gzip'd, its newest entry this version.
newest=$(zcat "$contents/usr/share/doc/$package/changelog.gz" | sed -n 1p)
[ "$newest" = "$package ($version) unstable; urgency=medium" ] || fail "changelog.gz's newest entry: $newest"
cmp -s "$contents/usr/share/doc/$package/changelog.gz" "$emulator_contents/usr/share/doc/$emulator_package/changelog.gz" ||
    fail "the packages' changelogs differ"

# The man pages: render without a warning at 80 columns, every line within
# them (the footer's parts apart: the version and its day, then the page's
# title), with the sections a user looks for, and nothing of how the
# project tests them.
render() { MANWIDTH=80 man --warnings -l "$1" 2>"$work/man.stderr" | col -bx; }
check_page() {
    local page=$1 rendered heading long footer
    shift
    rendered=$(render "$page")
    [ ! -s "$work/man.stderr" ] || fail "man -l $page warns: $(cat "$work/man.stderr")"
    for heading in "$@"; do
        grep -qx "$heading" <<<"$rendered" || fail "man page $page: no $heading section"
    done
    long=$(LC_ALL=C.UTF-8 grep -E '^.{81}' <<<"$rendered" || true)
    [ -z "$long" ] || fail "man page $page: lines over 80 columns at MANWIDTH=80:
$long"
    footer=$(grep . <<<"$rendered" | tail -1)
    grep -qE "^$program $version \([0-9]{4}-[0-9]{2}-[0-9]{2}\)   +[A-Z0-9_]+\([17]\)\$" <<<"$footer" ||
        fail "man page $page: footer: $footer"
    if grep -iE 'test suite|documentation tests?|page source' <<<"$rendered"; then
        fail "man page $page speaks of the project's tests (above)"
    fi
}
check_page "$contents/usr/share/man/man1/$program.1.gz" NAME SYNOPSIS DESCRIPTION WIRING "EXIT STATUS" OUTCOMES \
    TROUBLESHOOTING FILES
# Each file the FILES section names is in the package.
files_section=$(render "$contents/usr/share/man/man1/$program.1.gz" | sed -n '/^FILES$/,/^[A-Z]/p' | sed -n 's|^       \(/[^ ]*\)$|\1|p')
[ "$(grep -c . <<<"$files_section")" -eq 2 ] || fail "man page: FILES names: $files_section"
while read -r named; do
    [ -e "$contents$named" ] || fail "man page: FILES names $named, which the package does not hold"
done <<<"$files_section"
check_page "$emulator_contents/usr/share/man/man1/$emulated_program.1.gz" NAME SYNOPSIS DESCRIPTION "EXIT STATUS" \
    ENVIRONMENT EXAMPLES
check_page "$emulator_contents/usr/share/man/man7/$scenario_page.7.gz" NAME SYNOPSIS DESCRIPTION ITEMS ENVIRONMENT \
    EXAMPLES
# The emulator's pages cite only pages of our own that it installs, or that
# the package it suggests, the tool's, does: a reader with the emulator alone
# is told where the other page comes from.
[ "$(field "$emulator_deb" Suggests)" = "$package" ] || fail "the emulator's Suggests: $(field "$emulator_deb" Suggests)"
[ -z "$(field "$deb" Suggests)$(field "$deb" Recommends)$(field "$emulator_deb" Recommends)" ] ||
    fail "a relation besides the emulator's Suggests"
for page in "$emulator_contents/usr/share/man/man1/$emulated_program.1.gz" \
    "$emulator_contents/usr/share/man/man7/$scenario_page.7.gz"; do
    while read -r cited; do
        [ -n "$cited" ] || continue
        name=${cited%(*}
        section=${cited#*(}
        section=${section%)}
        [ -e "$emulator_contents/usr/share/man/man$section/$name.$section.gz" ] ||
            [ -e "$contents/usr/share/man/man$section/$name.$section.gz" ] ||
            fail "$(basename "$page") cites $cited, which neither package installs"
    done < <(render "$page" | grep -o "${program}[a-z_]*([0-9])" | sort -u)
done

# lintian, pedantic: no error or warning; each info tag is one that
# docs/linux.md lists with its reason.
lintian --pedantic --display-info --tag-display-limit 0 "$deb" "$emulator_deb" >"$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" || true
if grep -E '^[EW]: ' "$work/lintian.log"; then
    fail "lintian reports errors or warnings (above)"
fi
for tag in $(sed -n 's/^[IP]: [^ ]*: \([^ ]*\).*/\1/p' "$work/lintian.log" | sort -u); do
    grep -q "^| \`$tag\` |" "$source_dir/docs/linux.md" || fail "lintian's tag $tag is not explained in docs/linux.md"
done

# The scratch root: minbase plus the dependencies the packages declare,
# made once for this list of dependencies and kept in the tests' cache
# folder (PPC405_TEST_CACHE), where a fresh clone finds it; it is made anew
# once a week, so that it follows the archive's updates.
dependency_list=$(echo $depends $emulator_depends | tr ' ' '\n' | sort -u | tr '\n' ',' | sed 's/,$//')
roots=$("$source_dir/scripts/test-cache.sh" scratch-roots)
root_tar=$roots/root-$(echo "$dependency_list" | md5sum | cut -c1-12).tar
find "$roots" -name 'root-*.tar' -mtime +6 -delete 2>/dev/null || true
if [ ! -f "$root_tar" ]; then
    rm -rf "$work/root-new"
    debootstrap --variant=minbase --include="$dependency_list" bookworm "$work/root-new" http://deb.debian.org/debian \
        >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log"; fail "debootstrap (log: $work/debootstrap.log)"; }
    tar -C "$work/root-new" -cf "$root_tar.part.$$" . && mv "$root_tar.part.$$" "$root_tar"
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

dpkg --root="$root" -i "$deb" "$emulator_deb" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "dpkg -i in the scratch root"; }
for installed in "$package" "$emulator_package"; do
    status=$(chroot "$root" dpkg-query -W -f='${Status} ${Version}' "$installed")
    [ "$status" = "install ok installed $version" ] || fail "after install, $installed: $status"
done

# One run of a program in the root against the emulated build here, in the
# same scenario: stdout, stderr and exit status whole.
run_in_root() {
    local name=$1 expected_status=$2 scenario=$3 installed=$4 run_status expected_run_status
    set +e
    chroot "$root" /usr/bin/env -i FT232H_EMU_CLOCK=virtual ${scenario:+FT232H_EMU_SCENARIO="$scenario"} \
        /usr/bin/timeout -s KILL 30 "$installed" </dev/null >"$work/$name.stdout" 2>"$work/$name.stderr"
    run_status=$?
    env -u FT232H_EMU_SCENARIO_FILE -u FT232H_EMU_TRACE FT232H_EMU_CLOCK=virtual \
        ${scenario:+FT232H_EMU_SCENARIO="$scenario"} "$emulated" </dev/null \
        >"$work/$name.expected.stdout" 2>"$work/$name.expected.stderr"
    expected_run_status=$?
    set -e
    cmp -s "$work/$name.expected.stdout" "$work/$name.stdout" || fail "$name: stdout: $(cat "$work/$name.stdout")"
    cmp -s "$work/$name.expected.stderr" "$work/$name.stderr" || fail "$name: stderr: $(cat "$work/$name.stderr")"
    [ "$run_status" -eq "$expected_status" ] && [ "$expected_run_status" -eq "$expected_status" ] ||
        fail "$name: exit status $run_status (the emulated build here: $expected_run_status), expected $expected_status"
}

# The scratch root sees no USB device: the tool gives the no-device outcome.
run_in_root tool 1 'devices none' /usr/bin/$program
[ -s "$work/tool.stderr" ] || fail "the installed program said nothing without a device"

# The installed emulated build, on each example of its scenario page: the
# exit status the page names, and the output of the emulated build here.
# Every marker must be read: one the pattern misses would go unrun.
page_text=$(zcat "$emulator_contents/usr/share/man/man7/$scenario_page.7.gz")
examples=$(sed -n 's/^\.\\" run: scenario="\([^"]*\)" status=\([0-9]*\) .*/\2 \1/p' <<<"$page_text")
markers=$(grep -c '^\.\\" run: ' <<<"$page_text")
[ "$markers" -ge 8 ] && [ "$(grep -c . <<<"$examples")" -eq "$markers" ] ||
    fail "the scenario page's examples ($markers markers): $examples"
example=0
while read -r expected_status scenario; do
    example=$((example + 1))
    run_in_root "example-$example" "$expected_status" "$scenario" /usr/bin/$emulated_program
done <<<"$examples"

dpkg --root="$root" --purge "$package" "$emulator_package" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; fail "dpkg --purge"; }
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the purge left the root changed (above)"
for installed in "$package" "$emulator_package"; do
    status=$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' "$installed" 2>/dev/null || true)
    [ "$status" = "not-installed" ] || [ -z "$status" ] || fail "after purge, $installed: $status"
done

rm -rf "$root"
echo "deb packages: $(basename "$deb"), Depends: $(field "$deb" Depends); $(basename "$emulator_deb"), Depends:" \
    "$(field "$emulator_deb" Depends); cpack refused without dpkg-shlibdeps and without file; lintian --pedantic:" \
    "nothing above info; both installed, ran (the tool: no device; the emulated build: $example examples) and purged" \
    "in a scratch root"
