#!/usr/bin/env bash
# What the records of the books (META-INF/foliobind/) add to joined books:
# every book of the shared corpus joined into one (EPUB 2 books upgraded, so
# patches are made), then each corpus book joined on its own between two
# EPUB 3 books. Counts the records' entries with their local headers and
# directory records, against the joined book's size.
#
#   bench/records_size.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tool_setup.sh" records-size "${1:-}" bin/foliobind-join foliobind_join_cli
corpus="$root/../shared/corpus"

# Bytes of META-INF/foliobind/ in a ZIP archive: stored data, a local header
# (30 + name) and a directory record (46 + name) per entry.
records_bytes() {
  unzip -Zl "$1" | awk '$NF ~ /^META-INF\/foliobind\// { s += $6 + 76 + 2 * length($NF) } END { print s + 0 }'
}
percent() { awk "BEGIN { printf \"%.2f\", 100 * $1 / $2 }"; }

"$tool" -o "$work/all.epub" "$corpus"/*.epub 2>/dev/null
all=$(stat -c %s "$work/all.epub") rec=$(records_bytes "$work/all.epub")
printf 'corpus in one book: %d books, %d bytes, records %d bytes (%s%%)\n' \
  "$(ls "$corpus"/*.epub | wc -l)" "$all" "$rec" "$(percent "$rec" "$all")"

total=0 total_rec=0 worst=0 worst_book=""
for book in "$corpus"/*.epub; do
  "$tool" -o "$work/one.epub" "$corpus/idpf_wasteland.epub" "$book" "$corpus/idpf_trees.epub" 2>/dev/null
  size=$(stat -c %s "$work/one.epub") rec=$(records_bytes "$work/one.epub")
  total=$((total + size)) total_rec=$((total_rec + rec))
  p=$(percent "$rec" "$size")
  if awk "BEGIN { exit !($p > $worst) }"; then worst=$p worst_book=$(basename "$book"); fi
done
printf 'each book between two: %d bytes in all, records %d bytes (%s%%); most: %s%% (%s)\n' \
  "$total" "$total_rec" "$(percent "$total_rec" "$total")" "$worst" "$worst_book"
