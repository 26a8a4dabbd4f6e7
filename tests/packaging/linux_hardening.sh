# Sourced by the package checks. check_linux_hardening BINARY: the program is
# built as Debian builds its own: position-independent, bound at start with
# its relocations read-only after, the stack protector and FORTIFY's checked
# functions among its imports; `checked` names those functions after.
check_linux_hardening() {
    local binary=$1 header dynamic flags flags_1 symbols
    header=$(readelf -h "$binary" | sed -n 's/^ *Type: *//p')
    [ "$header" = "DYN (Position-Independent Executable file)" ] || fail "ELF type: $header"
    dynamic=$(readelf -d "$binary")
    flags=$(sed -n 's/.*(FLAGS) *//p' <<<"$dynamic")
    flags_1=$(sed -n 's/.*(FLAGS_1) *Flags: //p' <<<"$dynamic")
    [ "$flags" = "BIND_NOW" ] || fail "FLAGS: '$flags', expected BIND_NOW"
    [ "$flags_1" = "NOW PIE" ] || fail "FLAGS_1: '$flags_1', expected NOW PIE"
    readelf -lW "$binary" | grep -q '^ *GNU_RELRO ' || fail "no GNU_RELRO segment"
    symbols=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
    grep -qx '__stack_chk_fail' <<<"$symbols" || fail "no __stack_chk_fail among the imports"
    checked=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$symbols" | grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
    [ -n "$checked" ] || fail "no FORTIFY _chk function among the imports"
}
