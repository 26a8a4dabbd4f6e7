# How a packaging check ends, sourced by each one: a failure says what failed
# on standard error; a skip says SKIPPED, which CTest reports as skipped.
# Under CI (CI set and not "false") a missing tool is a failure: the release
# checks must run there.
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
        fail "$* (not skipped under CI)"
    fi
    echo "SKIPPED: $*"
    exit 0
}
