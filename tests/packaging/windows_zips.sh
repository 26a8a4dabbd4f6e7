#!/usr/bin/env bash
# The Windows release zips as a user gets them: each width cross-built in a
# clean build folder with the toolchain configure of docs/windows.md (no
# test flag), `cpack -G ZIP`, then the zip's name and every entry, the .exe
# stripped and carrying its version (the embedded string and the VERSIONINFO
# resource's numbers), README.txt and LICENSE.txt with CRLF line ends.
#   windows_zips.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail

source_dir=$1
work=$2
version=$3
program=ppc405_jtag_idcode_eng

. "$(dirname "$0")/outcome.sh"

for tool in x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump unzip; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (test.sh installs it)"
done

IFS=. read -r major minor patch <<<"$version"
# VS_FIXEDFILEINFO as it lies in the file, little-endian: the signature, the
# structure version 1.0, then the file and product versions, each as
# (major << 16 | minor), (patch << 16 | 0).
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
version_words="$(le32 $((major << 16 | minor)))$(le32 $((patch << 16)))"
fixed_file_info="bd04effe$(le32 $((1 << 16)))${version_words}${version_words}"

with_crlf() { sed 's/$/\r/' "$1"; }

for width in win64 win32; do
    case $width in
    win64) triplet=x86_64-w64-mingw32 toolchain=toolchain-mingw-x86_64.cmake ;;
    win32) triplet=i686-w64-mingw32 toolchain=toolchain-mingw-i686.cmake ;;
    esac
    build=$work/$width
    rm -rf "$build" "$work/unpacked-$width"
    mkdir -p "$work"
    cmake -S "$source_dir" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$toolchain" -DCMAKE_BUILD_TYPE=Release \
        >"$work/$width-configure.log" 2>&1 || { cat "$work/$width-configure.log"; fail "$width: configure"; }
    grep -q '^BUILD_TESTING:BOOL=OFF$' "$build/CMakeCache.txt" || fail "$width: a cross build has BUILD_TESTING on"
    cmake --build "$build" -j4 >"$work/$width-build.log" 2>&1 || { tail -50 "$work/$width-build.log"; fail "$width: build"; }
    (cd "$build" && cpack -G ZIP >"$work/$width-cpack.log" 2>&1) || { cat "$work/$width-cpack.log"; fail "$width: cpack"; }

    name=$program-$version-$width
    zip=$build/$name.zip
    [ -f "$zip" ] || fail "$width: no $zip; cpack made: $(ls "$build"/*.zip 2>/dev/null)"
    entries=$(unzip -Z1 "$zip" | sort)
    expected_entries=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/$program.exe")
    [ "$entries" = "$expected_entries" ] || fail "$width: zip entries:
$(diff <(echo "$expected_entries") <(echo "$entries"))"

    unpacked=$work/unpacked-$width
    unzip -q -d "$unpacked" "$zip"
    exe=$unpacked/$name/$program.exe

    # Stripped: no symbol table and no debug sections.
    headers=$("$triplet-objdump" -h "$exe")
    if grep -q ' \.debug_' <<<"$headers"; then
        fail "$width: debug sections left in the .exe"
    fi
    "$triplet-objdump" -t "$exe" | grep -x 'no symbols' >/dev/null || fail "$width: a symbol table is left in the .exe"
    built_exe=$build/drivers/windows/$program.exe
    [ "$(stat -c %s "$exe")" -lt "$(stat -c %s "$built_exe")" ] || fail "$width: the zipped .exe is no smaller than the built one"

    strings -a "$exe" | grep -x "$program $version" >/dev/null || fail "$width: no '$program $version' string in the .exe"
    od -An -v -tx1 "$exe" | tr -d ' \n' | grep "$fixed_file_info" >/dev/null ||
        fail "$width: no VERSIONINFO with file and product version $major.$minor.$patch.0"
    for key in FileVersion ProductVersion; do
        strings -a -el "$exe" | grep -A1 -x "$key" | tail -1 | grep -x "$version" >/dev/null ||
            fail "$width: VERSIONINFO $key is not $version"
    done

    # The texts: CRLF on every line, the licence word for word.
    for text in README.txt LICENSE.txt; do
        file=$unpacked/$name/$text
        [ "$(tr -cd '\n' <"$file" | wc -c)" -eq "$(grep -c $'\r$' "$file")" ] || fail "$width: $text has lines without CRLF"
    done
    cmp -s "$unpacked/$name/LICENSE.txt" <(with_crlf "$source_dir/LICENSE") || fail "$width: LICENSE.txt is not LICENSE"
    head -1 "$unpacked/$name/README.txt" | grep -x "$program $version for Windows ($( [ $width = win64 ] && echo 64 || echo 32)-bit)"$'\r' >/dev/null ||
        fail "$width: README.txt's title: $(head -1 "$unpacked/$name/README.txt")"
    echo "$width: $(basename "$zip"): $(unzip -Z1 "$zip" | tr '\n' ' ')($(stat -c %s "$exe") byte .exe, stripped from $(stat -c %s "$built_exe"))"
    rm -rf "$unpacked"
done
