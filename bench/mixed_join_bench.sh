#!/usr/bin/env bash
# Speed and memory of a mixed join against `cp` of the same input bytes, in
# the same run: one EPUB 3 book followed by every EPUB 2 book of the shared
# corpus, so that each EPUB 2 content document is upgraded on the way.
#
#   bench/mixed_join_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to $FOLIOBIND_BUILD_DIR or build; the module is built
# there when missing. Each round copies the inputs into a fresh folder with
# `cp` and joins them into one book beside it, alternating which goes first;
# the best time of each and their ratio are printed, with the join's peak
# memory from /usr/bin/time. Targets: ratio <= 3, peak <= 64 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=merge_setup.sh
source "$here/merge_setup.sh" mixed-join-bench "${1:-}" "${2:-5}"
corpus="$root/../shared/corpus"
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 1; }

inputs=("$corpus/idpf_wasteland.epub" "$corpus"/*_epub2.epub)
total=$(cat "${inputs[@]}" | wc -c)
echo "inputs: ${#inputs[@]} books (1 EPUB 3, $((${#inputs[@]} - 1)) EPUB 2), $((total / 1000)) kB"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }
best_cp="" best_join="" best_cpu="" peak_kb=0
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/copy" "$work/joined.epub"
  mkdir -p "$work/copy"
  cat "${inputs[@]}" >/dev/null  # the page cache holds the inputs for both
  for tool in cp join; do
    if (( r % 2 == 0 )); then tool=$([ "$tool" = cp ] && echo join || echo cp); fi
    if [ "$tool" = cp ]; then
      t0=$(now); cp "${inputs[@]}" "$work/copy/"; sync -f "$work/copy"; t1=$(now)
      t=$(calc "$t1 - $t0")
      if [ -z "$best_cp" ] || less "$t" "$best_cp"; then best_cp=$t; fi
    else
      t0=$(now)
      /usr/bin/time -v -o "$work/time.txt" "$work/merge_driver" "$module" \
        --output="$work/joined.epub" "${inputs[@]}" 2>"$work/join.err" >/dev/null \
        || { cat "$work/join.err" >&2; exit 1; }
      sync -f "$work"; t1=$(now)
      t=$(calc "$t1 - $t0")
      if [ -z "$best_join" ] || less "$t" "$best_join"; then best_join=$t; fi
      cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time.txt")
      if [ -z "$best_cpu" ] || less "$cpu" "$best_cpu"; then best_cpu=$cpu; fi
      kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
      if (( kb > peak_kb )); then peak_kb=$kb; fi
    fi
  done
  rm -rf "$work/copy"
done
out_size=$(stat -c %s "$work/joined.epub")
printf 'joined book: %d kB, %d warnings\n' $((out_size / 1000)) "$(grep -c '^warning:' "$work/join.err" || true)"
printf 'cp (best of %d):    %.3f s\n' "$rounds" "$best_cp"
printf 'join (best of %d):  %.3f s\n' "$rounds" "$best_join"
printf 'join CPU time:     %.3f s (user + system, best; on a busy machine the wall times wait for a core)\n' "$best_cpu"
printf 'ratio join/cp:     %.2f (target <= 3)\n' "$(calc "$best_join / $best_cp")"
printf 'join peak memory:  %.1f MB (target <= 64)\n' "$(calc "$peak_kb / 1024")"
