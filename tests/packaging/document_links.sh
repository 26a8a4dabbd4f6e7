# Sourced by the package checks. check_document_links FOLDER: every relative
# link of the Markdown documents under FOLDER (each kept as NAME or gzip'd as
# NAME.gz) names, as it is written, a file there, and every #anchor a
# heading of the document it names, as GitHub makes anchors of headings. A
# reader follows a link to the very name it gives: one to NAME where only
# NAME.gz is installed sends the reader nowhere.

document_text() {
    case $1 in
    *.gz) zcat "$1" ;;
    *) cat "$1" ;;
    esac
}

heading_anchors() {
    document_text "$1" | sed -n 's/^#\{1,6\} //p' | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

check_document_links() {
    local folder=$1 document link target file anchor problems=""
    while IFS= read -r document; do
        while IFS= read -r link; do
            [ -n "$link" ] || continue
            case $link in
            http://* | https://* | mailto:*) continue ;;
            esac
            target=${link%%#*}
            anchor=""
            [ "$target" = "$link" ] || anchor=${link#*#}
            if [ -z "$target" ]; then
                file=$document
            else
                file=$(dirname "$document")/$target
            fi
            if [ ! -f "$file" ]; then
                problems+="${document#"$folder"/}: $link names no file of the package"$'\n'
            elif [ -n "$anchor" ] && ! heading_anchors "$file" | grep -qx -- "$anchor"; then
                problems+="${document#"$folder"/}: $link names no heading of ${file#"$folder"/}"$'\n'
            fi
        done < <(document_text "$document" | grep -o '\]([^)]*)' | sed 's/^](//; s/)$//')
    done < <(find "$folder" -type f \( -name '*.md' -o -name '*.md.gz' \) | sort)
    [ -z "$problems" ] || fail "links of the installed documents:
$problems"
}
