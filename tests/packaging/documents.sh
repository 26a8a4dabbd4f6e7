# Sourced by the package checks: the documents installed beside the program,
# and the name each is installed under. `source_dir` is the source tree.

# Documents over 4 kB go gzip'd, as Debian keeps them; the others as they are.
document_name() {
    if [ "$(stat -c %s "$source_dir/$1")" -gt 4096 ]; then echo "$1.gz"; else echo "$1"; fi
}

# The documents the README links to, in the order they are installed.
linked_documents="docs/linux.md docs/windows.md docs/peers.md docs/reliability.md docs/development.md BENCHMARKS.md"

# A line for each linked document: PREFIX, then the name it is installed under.
linked_document_lines() {
    local document
    for document in $linked_documents; do
        echo "$1$(document_name "$document")"
    done
}
