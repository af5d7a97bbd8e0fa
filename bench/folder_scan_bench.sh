#!/usr/bin/env bash
# Folder-scan speed: scans a generated tree of about 50,000 files in 2,000 folders
# through AddFolderTree (the driver folder_scan_driver, into a real file list) and
# times `find TREE -type f -iname '*.epub'` on the same tree in the same run.
# Prints both times and the ratio scan / find (aim: 3 or less).
#
#   bench/folder_scan_bench.sh [BUILD_DIR]     (default: $FOLIOBIND_BUILD_DIR or build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-${FOLIOBIND_BUILD_DIR:-build}}
rounds=${ROUNDS:-3}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja >/dev/null
fi
cmake --build "$build_dir" --target folder_scan_driver >/dev/null
driver="$build_dir/tests-bin/folder_scan_driver"

tree=$(mktemp -d "${TMPDIR:-/tmp}/foliobind-scan-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT

# 40 folders of 49 subfolders each: 2,000 folders (and the root); 25 files in every
# folder, 12 of them EPUB books in either letter case: 50,025 files.
for a in $(seq -w 1 40); do
  mkdir -p "$tree/shelf $a"
  for b in $(seq -w 1 49); do mkdir "$tree/shelf $a/box $b"; done
done
while IFS= read -r -d '' dir; do
  (cd "$dir" && touch book{01..08}.epub Story{1..4}.EPUB notes{01..07}.txt cover{1..4}.jpg index{1,2}.html)
done < <(find "$tree" -type d -print0)

files=$(find "$tree" -type f | wc -l)
folders=$(find "$tree" -mindepth 1 -type d | wc -l)
echo "tree: $files files in $folders folders"

now() { date +%s.%N; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
best_find=""
best_scan=""
best_wall=""
# One untimed pass of each warms the file-system cache for both alike.
find "$tree" -type f -iname '*.epub' >/dev/null
"$driver" "$tree" '*.epub' >/dev/null 2>&1
for _ in $(seq 1 "$rounds"); do
  t0=$(now)
  find_count=$(find "$tree" -type f -iname '*.epub' | wc -l)
  t1=$(now)
  find_time=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')

  t0=$(now)
  read -r scan_count scan_time < <("$driver" "$tree" '*.epub' 2>/dev/null)
  t1=$(now)
  wall_time=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')

  if [ -z "$best_find" ] || less "$find_time" "$best_find"; then best_find=$find_time; fi
  if [ -z "$best_scan" ] || less "$scan_time" "$best_scan"; then best_scan=$scan_time; fi
  if [ -z "$best_wall" ] || less "$wall_time" "$best_wall"; then best_wall=$wall_time; fi
done

if [ "$find_count" != "$scan_count" ]; then
  echo "counts differ: find $find_count, AddFolderTree $scan_count" >&2
  exit 1
fi
echo "books found: $scan_count (best of $rounds rounds)"
echo "find -type f -iname '*.epub':   ${best_find} s"
echo "AddFolderTree into the list:    ${best_scan} s (whole driver process: ${best_wall} s)"
awk -v s="$best_scan" -v w="$best_wall" -v f="$best_find" 'BEGIN {
  printf "ratio AddFolderTree / find:    %.2f (whole process: %.2f)\n", s / f, w / f }'
