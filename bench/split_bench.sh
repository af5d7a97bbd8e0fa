#!/usr/bin/env bash
# Split speed and memory of `foliobind-join --split` against `cp` of the same
# joined book, in the same run.
#
#   bench/split_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to $FOLIOBIND_BUILD_DIR or build; foliobind-join is built
# there when missing. The joined book holds SPLIT_BENCH_BOOKS books (default
# 1000): hard links cycling through the 100 generated books of
# bench/merge_bench.sh (kept in $MERGE_BENCH_BOOKS), about 3 GB. Each round
# copies the joined book with `cp` and splits it into a fresh folder,
# alternating which goes first; the best time of each, their ratio and the
# split's peak memory (/usr/bin/time) are printed. A split copies every entry
# as stored and checks it against its CRC, as a join does: target ratio <= 1.5,
# peak memory flat whatever the books' size (<= 64 MB).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=${2:-3}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
source "$here/tool_setup.sh" split-bench "${1:-}" bin/foliobind-join foliobind_join_cli

books=${MERGE_BENCH_BOOKS:-${TMPDIR:-/tmp}/foliobind-merge-bench-books}
"$here/make_bench_books.sh" "$books" 100
generated=("$books"/bench-*.epub)
count=${SPLIT_BENCH_BOOKS:-1000}
mkdir -p "$work/links"
inputs=()
for ((i = 0; i < count; i++)); do
  link=$(printf '%s/links/book-%04d.epub' "$work" "$i")
  ln "${generated[i % ${#generated[@]}]}" "$link" 2>/dev/null ||
    cp "${generated[i % ${#generated[@]}]}" "$link"
  inputs+=("$link")
done
"$tool" -o "$work/omnibus.epub" "${inputs[@]}" 2>"$work/join.err" ||
  { cat "$work/join.err" >&2; exit 1; }
rm -rf "$work/links"
size=$(stat -c %s "$work/omnibus.epub")
echo "joined book: $count books, $((size / 1000000)) MB"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }
best_cp="" best_split="" peak_kb=0
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/copy.epub" "$work/split"
  cat "$work/omnibus.epub" >/dev/null  # the page cache holds it for both
  for what in cp split; do
    if ((r % 2 == 0)); then what=$([ "$what" = cp ] && echo split || echo cp); fi
    if [ "$what" = cp ]; then
      t0=$(now); cp "$work/omnibus.epub" "$work/copy.epub"; sync -f "$work"; t1=$(now)
      t=$(calc "$t1 - $t0")
      if [ -z "$best_cp" ] || less "$t" "$best_cp"; then best_cp=$t; fi
    else
      t0=$(now)
      /usr/bin/time -v -o "$work/time.txt" "$tool" --split "$work/omnibus.epub" \
        -d "$work/split" 2>"$work/split.err" || { cat "$work/split.err" >&2; exit 1; }
      sync -f "$work"; t1=$(now)
      t=$(calc "$t1 - $t0")
      if [ -z "$best_split" ] || less "$t" "$best_split"; then best_split=$t; fi
      kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
      if ((kb > peak_kb)); then peak_kb=$kb; fi
    fi
  done
  rm -rf "$work/copy.epub" "$work/split"
  printf 'round %d done: best so far cp %.2f s, split %.2f s\n' "$r" "$best_cp" "$best_split"
done
printf 'cp (best of %d):     %.2f s\n' "$rounds" "$best_cp"
printf 'split (best of %d):  %.2f s\n' "$rounds" "$best_split"
printf 'ratio split/cp:     %.2f (target <= 1.5)\n' "$(calc "$best_split / $best_cp")"
printf 'split peak memory:  %.1f MB (target <= 64)\n' "$(calc "$peak_kb / 1024")"
