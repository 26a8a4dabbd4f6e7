#!/usr/bin/env bash
# The protections of the binaries we ship, as a user gets them: the .deb's
# program and the .exe of each Windows zip, as packaging.deb and
# packaging.windows_zips made them from Release build folders (CTest
# runs those first: they are this check's fixtures). ELF: PIE, BIND_NOW,
# GNU_RELRO, the stack protector's and FORTIFY's functions, no .comment
# section; hardening-check's whole report (control-flow integrity required
# only where the toolchain's own start files carry it); no hardening or
# unneeded-section tag from lintian. PE: DYNAMIC_BASE and NX_COMPAT,
# HIGH_ENTROPY_VA on 64-bit, and the stack protector's runtime linked in
# (system DLLs only).
#   shipped_hardening.sh SOURCE_DIR WORK_DIR VERSION DEB_DIR ZIPS_DIR
#     DEB_DIR holds the two .debs; ZIPS_DIR/win64 and ZIPS_DIR/win32 the zips.
set -euo pipefail

source_dir=$1
work=$2
version=$3
deb_dir=$4
zips_dir=$5
package=ppc405-jtag-idcode-eng
program=ppc405_jtag_idcode_eng

. "$(dirname "$0")/outcome.sh"
. "$(dirname "$0")/linux_hardening.sh"

for tool in dpkg-deb lintian hardening-check readelf g++ x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ \
    x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump unzip; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (test.sh installs it)"
done

rm -rf "$work"
mkdir -p "$work"

# A package the fixtures made, or a failure naming the one that should have.
made_by() {
    [ -f "$2" ] || fail "no $2: $1 makes it (ctest -L packaging runs it first)"
}

# --- The .deb's program ---
deb=$deb_dir/${package}_${version}_amd64.deb
made_by packaging.deb "$deb"
dpkg-deb -x "$deb" "$work/deb-contents"
binary=$work/deb-contents/usr/bin/$program

check_linux_hardening "$binary"
if readelf -SW "$binary" | grep -q ' \.comment '; then
    fail "the packaged program keeps its .comment section"
fi

# Control-flow integrity (IBT and SHSTK) reaches a program only when every
# object linked into it has it, the C library's start files included: a
# trivial program built with -fcf-protection shows whether this toolchain
# can give it at all.
probe=$work/cf-probe
echo 'int main() { return 0; }' >"$probe.cpp"
g++ -O2 -fcf-protection "$probe.cpp" -o "$probe"
if readelf -n "$probe" | grep -q 'x86 feature: IBT, SHSTK'; then
    cf_line=" Control flow integrity: yes"
    cf_option=()
else
    cf_line=" Control flow integrity: no, not found! (ignored)"
    cf_option=(--nocfprotection)
fi
expected_report="$binary:
 Position Independent Executable: yes
 Stack protected: yes
 Fortify Source functions: yes (some protected functions found)
 Read-only relocations: yes
 Immediate binding: yes
 Stack clash protection: unknown, no -fstack-clash-protection instructions found
$cf_line"
report_status=0
report=$(hardening-check "${cf_option[@]}" "$binary" 2>&1) || report_status=$?
[ "$report" = "$expected_report" ] || fail "hardening-check reports:
$(diff <(echo "$expected_report") <(echo "$report"))"
[ "$report_status" -eq 0 ] || fail "hardening-check exit status $report_status"

tags=binary-has-unneeded-section,hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,hardening-no-relro
# Its tags go to standard output; standard error has only its own remarks
# (running as root).
# Both packages: the tool's and the emulated build's.
lintian_output=$(lintian --tag-display-limit 0 --display-info --tags "$tags" "$deb_dir"/*.deb 2>"$work/lintian.err") ||
    fail "lintian failed: $(cat "$work/lintian.err")"
[ -z "$lintian_output" ] || fail "lintian tags the package:
$lintian_output"

# --- The .exe of each zip ---
for width in win64 win32; do
    case $width in
    win64) triplet=x86_64-w64-mingw32 characteristics=00000160 bits="HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT" ;;
    win32) triplet=i686-w64-mingw32 characteristics=00000140 bits="DYNAMIC_BASE NX_COMPAT" ;;
    esac
    name=$program-$version-$width
    made_by packaging.windows_zips "$zips_dir/$width/$name.zip"
    unzip -q -d "$work/$width-contents" "$zips_dir/$width/$name.zip"
    exe=$work/$width-contents/$name/$program.exe
    headers=$("$triplet-objdump" -p "$exe")
    # The word, then one line per bit it holds.
    found=$(awk '/^DllCharacteristics/ { print $2; listing = 1; next }
                 listing && /^\t\t\t\t\t[A-Z_]+$/ { gsub(/\t/, ""); print; next }
                 listing { exit }' <<<"$headers" | tr '\n' ' ')
    [ "$found" = "$characteristics $bits " ] ||
        fail "$width: DllCharacteristics '$found', expected '$characteristics $bits '"
    dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
    [ "$dlls" = "ADVAPI32.dll FTD2XX.dll KERNEL32.dll msvcrt.dll " ] ||
        fail "$width: imports from '$dlls', expected the stack guard's ADVAPI32 beside FTD2XX, KERNEL32, msvcrt"
    grep -q 'CryptGenRandom' <<<"$headers" || fail "$width: the stack guard's seed (CryptGenRandom) is not imported"
done

echo "shipped hardening: the .deb's program PIE, BIND_NOW, GNU_RELRO, stack protector, FORTIFY ($checked), no .comment;" \
    "hardening-check as expected${cf_option:+ (no control-flow integrity: the start files of this toolchain lack it)}; lintian: no hardening tag;" \
    "win64 .exe: HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; win32 .exe: DYNAMIC_BASE NX_COMPAT; both with the stack guard linked in"
