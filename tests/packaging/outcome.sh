# How a packaging check ends, sourced by each one: a failure says what failed
# on standard error; a skip says SKIPPED, which CTest reports as skipped.
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
skip() {
    echo "SKIPPED: $*"
    exit 0
}
