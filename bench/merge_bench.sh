#!/usr/bin/env bash
# Join speed and memory of the EpubMerge module against `cp` of the same
# input bytes, in the same run.
#
#   bench/merge_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to $FOLIOBIND_BUILD_DIR or build; the module is built
# there when missing. Inputs: 100 generated books of about 3 MB each (kept in
# $MERGE_BENCH_BOOKS, default ${TMPDIR:-/tmp}/foliobind-merge-bench-books, so
# later runs skip generating them) followed by every book of the shared
# corpus. Each round copies the inputs into a fresh folder with `cp` and joins
# them into one book beside it, alternating which goes first; the best time of
# each and their ratio are printed, with the join's peak memory from
# /usr/bin/time. Targets: ratio <= 1.25, peak <= 64 MB (every copied entry
# is checked against its size and CRC on the way).
#
# MERGE_BENCH_LINKS=N joins N books instead: hard links that cycle through the
# 100 generated books (N=1000 is about 3 GB), without the corpus; the join's
# peak memory then shows whether it grows with the books' bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=merge_setup.sh
source "$here/merge_setup.sh" merge-bench "${1:-}" "${2:-3}"

books=${MERGE_BENCH_BOOKS:-${TMPDIR:-/tmp}/foliobind-merge-bench-books}
"$here/make_bench_books.sh" "$books" 100
inputs=("$books"/bench-*.epub)
corpus="$root/../shared/corpus"
links=${MERGE_BENCH_LINKS:-0}
if ((links > 0)); then
  generated=("${inputs[@]}")
  inputs=()
  mkdir -p "$work/links"
  for ((i = 0; i < links; i++)); do
    link=$(printf '%s/links/book-%04d.epub' "$work" "$i")
    ln "${generated[i % ${#generated[@]}]}" "$link" 2>/dev/null ||
      cp "${generated[i % ${#generated[@]}]}" "$link"  # another file system
    inputs+=("$link")
  done
elif [ -d "$corpus" ]; then
  inputs+=("$corpus"/*.epub)
fi
total=$(cat "${inputs[@]}" | wc -c)
echo "inputs: ${#inputs[@]} books, $((total / 1000000)) MB"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }
best_cp="" best_join="" peak_kb=0 cpu_cp="" cpu_join=""
# CPU time (user+sys) is printed beside the wall time: on a machine busy with
# other work the wall time says more about the neighbours than about the join.
cpu_of() { awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$1"; }
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/copy" "$work/joined.epub"
  mkdir -p "$work/copy"
  cat "${inputs[@]}" >/dev/null  # the page cache holds the inputs for both
  for tool in cp join; do
    if (( r % 2 == 0 )); then tool=$([ "$tool" = cp ] && echo join || echo cp); fi
    if [ "$tool" = cp ]; then
      t0=$(now); /usr/bin/time -v -o "$work/cptime.txt" cp "${inputs[@]}" "$work/copy/"
      sync -f "$work/copy"; t1=$(now)
      t=$(calc "$t1 - $t0")
      if [ -z "$best_cp" ] || less "$t" "$best_cp"; then best_cp=$t; fi
      c=$(cpu_of "$work/cptime.txt")
      if [ -z "$cpu_cp" ] || less "$c" "$cpu_cp"; then cpu_cp=$c; fi
    else
      t0=$(now)
      /usr/bin/time -v -o "$work/time.txt" "$work/merge_driver" "$module" \
        --output="$work/joined.epub" "${inputs[@]}" 2>"$work/join.err" >/dev/null \
        || { cat "$work/join.err" >&2; exit 1; }
      sync -f "$work"; t1=$(now)
      t=$(calc "$t1 - $t0")
      if [ -z "$best_join" ] || less "$t" "$best_join"; then best_join=$t; fi
      c=$(cpu_of "$work/time.txt")
      if [ -z "$cpu_join" ] || less "$c" "$cpu_join"; then cpu_join=$c; fi
      kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
      if (( kb > peak_kb )); then peak_kb=$kb; fi
    fi
  done
  rm -rf "$work/copy"
  printf 'round %d done: best so far cp %.2f s, join %.2f s\n' "$r" "$best_cp" "$best_join"
done
out_size=$(stat -c %s "$work/joined.epub")
printf 'joined book: %d MB, %d warnings\n' $((out_size / 1000000)) "$(grep -c '^warning:' "$work/join.err" || true)"
printf 'cp (best of %d):    %.2f s\n' "$rounds" "$best_cp"
printf 'join (best of %d):  %.2f s\n' "$rounds" "$best_join"
printf 'ratio join/cp:     %.2f (target <= 1.25)\n' "$(calc "$best_join / $best_cp")"
printf 'CPU (user+sys, least of %d): cp %.2f s, join %.2f s\n' "$rounds" "$cpu_cp" "$cpu_join"
printf 'join peak memory:  %.1f MB (target <= 64)\n' "$(calc "$peak_kb / 1024")"

