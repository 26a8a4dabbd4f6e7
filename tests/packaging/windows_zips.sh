#!/usr/bin/env bash
# The Windows release zips as a user gets them: each width's release build,
# configured with the toolchain configure of docs/windows.md (no test flag)
# and built by the native build (tests/windows), then `cpack -G ZIP`, and
# the zip's name and every entry, both .exes stripped and carrying their
# version (the embedded string and a VERSIONINFO resource's numbers and
# names), README.txt, LICENSE.txt and station.bat with CRLF line ends,
# README.txt within 80 columns, naming where FTD2XX.dll comes from and its
# width and referring to no file that the zip does not hold, the emulated
# build in the emulator folder run under Wine from the unpacked zip, against
# the Linux emulated build, and station.bat run under Wine's cmd on the .exe
# without FTD2XX.dll and on the emulated build; and a zip refused, not made
# short, without groff.
#   windows_zips.sh SOURCE_DIR WORK_DIR VERSION EMULATED_PROGRAM WIN64_BUILD WIN32_BUILD
# The zips are made in WORK_DIR/win64 and WORK_DIR/win32.
set -euo pipefail

source_dir=$1
work=$2
version=$3
emulated=$4
win64_build=$5
win32_build=$6
program=ppc405_jtag_idcode_eng

. "$(dirname "$0")/outcome.sh"

for tool in x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump unzip \
    /usr/lib/wine/wine64 /usr/lib/wine/wine /usr/lib/wine/wineserver; do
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
without_cr() { tr -d '\r' <"$1"; }

# One Wine prefix for both widths' runs, made once and kept; the server is
# stopped when the check ends.
mkdir -p "$work"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
fi
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

for width in win64 win32; do
    case $width in
    win64) triplet=x86_64-w64-mingw32 toolchain=toolchain-mingw-x86_64.cmake wine=/usr/lib/wine/wine64 bits=64 ;;
    win32) triplet=i686-w64-mingw32 toolchain=toolchain-mingw-i686.cmake wine=/usr/lib/wine/wine bits=32 ;;
    esac
    case $width in
    win64) build=$win64_build ;;
    win32) build=$win32_build ;;
    esac
    packages=$work/$width
    rm -rf "$packages" "$work/unpacked-$width"
    mkdir -p "$packages"
    # Configured as docs/windows.md has it (a setting's type in the cache
    # depends on how it was first given).
    for setting in "CMAKE_TOOLCHAIN_FILE=$source_dir/cmake/$toolchain" CMAKE_BUILD_TYPE=Release BUILD_TESTING=OFF; do
        value=$(sed -n "s/^${setting%%=*}:[A-Z]*=//p" "$build/CMakeCache.txt")
        [ "$value" = "${setting#*=}" ] || fail "$width: $build is configured with ${setting%%=*}=$value, not ${setting#*=}"
    done
    cmake --build "$build" -j4 >"$work/$width-build.log" 2>&1 || { tail -50 "$work/$width-build.log"; fail "$width: build"; }
    (cd "$build" && cpack -G ZIP -B "$packages" >"$work/$width-cpack.log" 2>&1) ||
        { cat "$work/$width-cpack.log"; fail "$width: cpack"; }

    name=$program-$version-$width
    zip=$packages/$name.zip
    [ -f "$zip" ] || fail "$width: no $zip; cpack made: $(ls "$packages"/*.zip 2>/dev/null)"
    entries=$(unzip -Z1 "$zip" | sort)
    expected_entries=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/station.bat" "$name/$program.exe" "$name/emulator/" \
        "$name/emulator/${program}_emulated.exe" "$name/emulator/SCENARIOS.txt" | sort)
    [ "$entries" = "$expected_entries" ] || fail "$width: zip entries:
$(diff <(echo "$expected_entries") <(echo "$entries"))"

    unpacked=$work/unpacked-$width
    unzip -q -d "$unpacked" "$zip"
    exe=$unpacked/$name/$program.exe

    # Both programs stripped (no symbol table, no debug sections), with the
    # version inside as a string and in a resource section (.rsrc) holding a
    # VERSIONINFO that names the file it belongs to.
    for shipped in "$exe" "$unpacked/$name/emulator/${program}_emulated.exe"; do
        shipped_name=${shipped##*/}
        headers=$("$triplet-objdump" -h "$shipped")
        if grep -q ' \.debug_' <<<"$headers"; then
            fail "$width: debug sections left in $shipped"
        fi
        grep -E '^ *[0-9]+ \.rsrc ' >/dev/null <<<"$headers" || fail "$width: no .rsrc section in $shipped_name"
        "$triplet-objdump" -t "$shipped" | grep -x 'no symbols' >/dev/null || fail "$width: a symbol table is left in $shipped"
        strings -a "$shipped" | grep -x "$program $version" >/dev/null || fail "$width: no '$program $version' string in $shipped"
        od -An -v -tx1 "$shipped" | tr -d ' \n' | grep "$fixed_file_info" >/dev/null ||
            fail "$width: $shipped_name has no VERSIONINFO with file and product version $major.$minor.$patch.0"
        for entry in "FileVersion $version" "ProductVersion $version" "OriginalFilename $shipped_name"; do
            value=$(strings -a -el "$shipped" | grep -A1 -x "${entry%% *}" | sed -n 2p)
            [ "$value" = "${entry#* }" ] || fail "$width: $shipped_name's VERSIONINFO ${entry%% *} is '$value', not '${entry#* }'"
        done
    done
    built_exe=$build/drivers/windows/$program.exe
    [ "$(stat -c %s "$exe")" -lt "$(stat -c %s "$built_exe")" ] || fail "$width: the zipped .exe is no smaller than the built one"

    # The emulated build, run from the unpacked zip with nothing beside it:
    # what the Linux emulated build prints, CRLF for LF, and its exit status.
    example=0
    for scenario in 'tap idcode=0x22955049' 'devices none' 'fault gone=20'; do
        example=$((example + 1))
        set +e
        (cd "$unpacked/$name" && env -u FT232H_EMU_SCENARIO_FILE -u FT232H_EMU_TRACE -u FT232H_EMU_CLOCK \
            FT232H_EMU_SCENARIO="$scenario" timeout -s KILL 60 "$wine" "emulator\\${program}_emulated.exe" </dev/null \
            >"$work/$width-$example.stdout" 2>"$work/$width-$example.stderr")
        wine_status=$?
        env -u FT232H_EMU_SCENARIO_FILE -u FT232H_EMU_TRACE FT232H_EMU_CLOCK=virtual FT232H_EMU_SCENARIO="$scenario" \
            "$emulated" </dev/null >"$work/$width-$example.expected.stdout" 2>"$work/$width-$example.expected.stderr"
        linux_status=$?
        set -e
        for stream in stdout stderr; do
            cmp -s <(without_cr "$work/$width-$example.$stream") "$work/$width-$example.expected.$stream" ||
                fail "$width: the zipped emulated build's $stream in '$scenario': $(cat "$work/$width-$example.$stream")"
        done
        [ "$wine_status" -eq "$linux_status" ] || fail "$width: '$scenario' exit status $wine_status, on Linux $linux_status"
    done
    # Virtual time cannot reach the system's timers there: refused by name,
    # after the banner, as any scenario the emulator cannot honour.
    set +e
    (cd "$unpacked/$name" && env -u FT232H_EMU_SCENARIO_FILE -u FT232H_EMU_TRACE -u FT232H_EMU_SCENARIO \
        FT232H_EMU_CLOCK=virtual timeout -s KILL 60 "$wine" "emulator\\${program}_emulated.exe" </dev/null \
        >"$work/$width-virtual.stdout" 2>"$work/$width-virtual.stderr")
    wine_status=$?
    set -e
    [ "$wine_status" -eq 64 ] || fail "$width: FT232H_EMU_CLOCK=virtual: exit status $wine_status"
    cmp -s <(without_cr "$work/$width-virtual.stdout") "$work/$width-2.expected.stdout" ||
        fail "$width: FT232H_EMU_CLOCK=virtual: stdout $(cat "$work/$width-virtual.stdout")"
    cmp -s <(without_cr "$work/$width-virtual.stderr") <(echo "ft232h-emu: \"FT232H_EMU_CLOCK=virtual\" is refused by \
the emulated D2XX library: on Windows the program waits on the system's timers; only clock real runs here") || fail "$width: FT232H_EMU_CLOCK=virtual: stderr $(cat "$work/$width-virtual.stderr")"

    # station.bat under Wine's cmd, from the unpacked zip: a pass for exit
    # status 0 alone. The .exe without FTD2XX.dll cannot start, and cmd's
    # errorlevel is then -1073741515, below the 1 of "if errorlevel 1": it is
    # recorded as a failure. Each run appends its line to station.log.
    runner=$work/$width-station-runner.bat
    printf '@echo off\r\ncall station.bat %%1\r\necho station %%ERRORLEVEL%%\r\n' >"$runner"
    rm -f "$unpacked/$name/station.log"
    station_case=0
    for run in "|$program.exe" "|emulator\\${program}_emulated.exe" "tap idcode=0x22955049|emulator\\${program}_emulated.exe" \
        "fault gone=99|emulator\\${program}_emulated.exe"; do
        station_case=$((station_case + 1))
        scenario=${run%%|*} station_program=${run#*|}
        out=$work/$width-station-$station_case
        set +e
        (cd "$unpacked/$name" && env -u FT232H_EMU_SCENARIO_FILE -u FT232H_EMU_TRACE -u FT232H_EMU_CLOCK \
            FT232H_EMU_SCENARIO="$scenario" timeout -s KILL 60 "$wine" cmd /c "Z:${runner//\//\\}" "$station_program" \
            </dev/null >"$out.stdout" 2>"$out.stderr")
        set -e
        if [ "$station_program" = "$program.exe" ]; then
            : >"$out.expected.stdout"
            : >"$out.expected.stderr"
            verdict=1
        else
            set +e
            env -u FT232H_EMU_SCENARIO_FILE -u FT232H_EMU_TRACE FT232H_EMU_CLOCK=virtual FT232H_EMU_SCENARIO="$scenario" \
                "$emulated" </dev/null >"$out.expected.stdout" 2>"$out.expected.stderr"
            [ $? -eq 0 ] && verdict=0 || verdict=1
            set -e
        fi
        echo "station $verdict" >>"$out.expected.stdout"
        for stream in stdout stderr; do
            cmp -s "$out.$stream" <(with_crlf "$out.expected.$stream") ||
                fail "$width: station.bat $station_program in '$scenario': $stream
$(diff <(with_crlf "$out.expected.$stream" | cat -A) <(cat -A "$out.$stream"))"
        done
    done
    expected_log=$(printf '%s\r\n' "FAIL -1073741515: the program did not start, FTD2XX.dll was not found" PASS \
        "FAIL 2: the IDCODE differs" "FAIL 64: the emulator failed the run, standard error says why" | cat -A)
    [ "$(cat -A "$unpacked/$name/station.log")" = "$expected_log" ] || fail "$width: station.log:
$(diff <(echo "$expected_log") <(cat -A "$unpacked/$name/station.log"))"
    rm "$unpacked/$name/station.log"

    # The texts: CRLF on every line, the licence word for word.
    for text in README.txt LICENSE.txt station.bat; do
        file=$unpacked/$name/$text
        [ "$(tr -cd '\n' <"$file" | wc -c)" -eq "$(grep -c $'\r$' "$file")" ] || fail "$width: $text has lines without CRLF"
    done
    cmp -s "$unpacked/$name/LICENSE.txt" <(with_crlf "$source_dir/LICENSE") || fail "$width: LICENSE.txt is not LICENSE"
    cmp -s "$unpacked/$name/station.bat" <(with_crlf "$source_dir/packaging/windows/station.bat") ||
        fail "$width: station.bat is not packaging/windows/station.bat"
    readme=$(without_cr "$unpacked/$name/README.txt")
    # Within 80 columns, as a console or Notepad shows it unwrapped.
    long_lines=$(expand <<<"$readme" | awk 'length > 80 { print FNR ": " $0 }')
    [ -z "$long_lines" ] || fail "$width: README.txt has lines over 80 columns:
$long_lines"
    # SCENARIOS.txt, the scenario page as the zip has it, the same way: no
    # line over 80 columns, and its footer's parts apart.
    scenarios=$(without_cr "$unpacked/$name/emulator/SCENARIOS.txt")
    long_lines=$(expand <<<"$scenarios" | awk 'length > 80 { print FNR ": " $0 }')
    [ -z "$long_lines" ] || fail "$width: SCENARIOS.txt has lines over 80 columns:
$long_lines"
    footer=$(grep . <<<"$scenarios" | tail -1)
    grep -qE "^$program $version \([0-9]{4}-[0-9]{2}-[0-9]{2}\)   +PPC405_JTAG_IDCODE_ENG_SCENARIO\(7\)\$" <<<"$footer" ||
        fail "$width: SCENARIOS.txt's footer: $footer"
    [ "$(head -1 <<<"$readme")" = "$program $version for Windows ($bits-bit)" ] ||
        fail "$width: README.txt's title: $(head -1 <<<"$readme")"
    # Where FTD2XX.dll comes from, and its width, as sentences read
    # whatever the line breaks.
    flat_readme=$(tr -s ' \n' ' ' <<<"$readme")
    for sentence in "It comes with FTDI's D2XX driver package" \
        "installing the driver puts it in the system folder, where the .exe finds it; or copy FTD2XX.dll from the package into this folder, beside the .exe." \
        "It must be the $bits-bit one, the same width as this .exe"; do
        grep -qF -- "$sentence" <<<"$flat_readme" || fail "$width: README.txt does not say: $sentence"
    done
    # Every file it names is in the zip, but FTD2XX.dll, which it says is not.
    for named in $(grep -oE '[A-Za-z0-9_\\-]+\.(txt|md|exe|dll|bat|html|pdf)\b' <<<"$readme" | sort -u); do
        [ "$named" != FTD2XX.dll ] || continue
        path=${named//\\//}
        if [ ! -e "$unpacked/$name/$path" ] && [ ! -e "$unpacked/$name/emulator/$path" ]; then
            fail "$width: README.txt names $named, which the zip does not hold"
        fi
    done
    echo "$width: $(basename "$zip"): $(unzip -Z1 "$zip" | tr '\n' ' ')($(stat -c %s "$exe") byte .exe, stripped from $(stat -c %s "$built_exe"))"
    # Without groff the zip is refused whole rather than made without
    # SCENARIOS.txt (one width shows it): a configure of its own, as cpack
    # refuses before it builds anything.
    if [ "$width" = win64 ]; then
        no_groff=$work/$width-no-groff
        rm -rf "$no_groff"
        cmake -S "$source_dir" -B "$no_groff" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DPPC405_GROFF= >"$work/$width-no-groff-configure.log" 2>&1 ||
            { cat "$work/$width-no-groff-configure.log"; fail "$width: configure without groff"; }
        grep -qx -- "-- groff not found: cpack -G ZIP will stop, for want of the emulator folder's SCENARIOS.txt" \
            "$work/$width-no-groff-configure.log" || fail "$width: the configure without groff did not say so"
        set +e
        (cd "$no_groff" && cpack -G ZIP >"$work/$width-no-groff.stdout" 2>"$work/$width-no-groff.stderr")
        refused=$?
        set -e
        [ "$refused" -ne 0 ] || fail "$width: cpack -G ZIP went on without groff"
        [ ! -s "$work/$width-no-groff.stdout" ] || fail "$width: cpack without groff printed: $(cat "$work/$width-no-groff.stdout")"
        said=$(tr -s ' \n' ' ' <"$work/$width-no-groff.stderr" | sed 's/ $//')
        [ "$said" = "CMake Error at $source_dir/packaging/cpack_checks.cmake:24 (message): cpack -G ZIP needs groff, to \
render the emulator folder's SCENARIOS.txt (Debian package groff-base). CPack Error: Cannot initialize the generator ZIP" ] ||
            fail "$width: cpack without groff said: $(cat "$work/$width-no-groff.stderr")"
        if ls "$no_groff"/*.zip >/dev/null 2>&1; then
            fail "$width: cpack without groff left $(ls "$no_groff"/*.zip)"
        fi
        rm -rf "$no_groff"
    fi
    rm -rf "$unpacked"
done
