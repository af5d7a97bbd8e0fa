#!/usr/bin/env bash
# Extraction speed of cUnzip (through libvbuzip10.so) against Debian's
# `unzip -q`, on the same generated archive in the same run.
#
#   bench/unzip_bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to $FOLIOBIND_BUILD_DIR or build; the driver target is
# built there when missing. The archive (about 60 MB, a few hundred entries in
# nested folders: incompressible binaries, compressible text and a few large
# files) is generated afresh in a temporary folder. Each round extracts with
# both tools, alternating which goes first, into fresh folders; the medians
# and their ratio are printed. Target: ratio <= 1.20.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-${FOLIOBIND_BUILD_DIR:-build}}
rounds=${2:-7}
driver="$build_dir/tests-bin/foliobind_unzip_bench"
if [ ! -x "$driver" ] || [ ! -f "$build_dir/bin/libvbuzip10.so" ]; then
  cmake --build "$build_dir" --target foliobind_unzip_bench vbuzip10 >/dev/null
fi
command -v unzip >/dev/null || { echo "unzip is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/unzip-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The archive: 100 random binaries of 256 KiB, 150 text files of 320 KiB made
# of numbered lines and base64, and 4 files of 4 MiB.
src="$work/src"
mkdir -p "$src"
set +o pipefail  # head ends the generators early on purpose
for i in $(seq 1 100); do
  d="$src/lib/part$((i % 8))/mod$((i % 3))"; mkdir -p "$d"
  head -c 262144 /dev/urandom >"$d/bin$i.so"
done
for i in $(seq 1 150); do
  d="$src/share/doc$((i % 6))"; mkdir -p "$d"
  { seq "$i" 7 200000 | head -c 163840; head -c 122880 /dev/urandom | base64; } | head -c 327680 >"$d/text$i.txt"
done
for i in 1 2 3 4; do
  { head -c 2097152 /dev/urandom; seq 1 400000 | head -c 2097152; } >"$src/big$i.dat"
done
set -o pipefail
(cd "$src" && zip -q -r "$work/bench.zip" .)
entries=$(unzip -Z1 "$work/bench.zip" | wc -l)
size=$(stat -c %s "$work/bench.zip")
unpacked=$(du -sb "$src" | cut -f1)
rm -rf "$src"
echo "archive: $((size / 1048576)) MiB, $entries entries, $((unpacked / 1048576)) MiB unpacked"

now() { date +%s%N; }
time_cunzip() {
  local out="$work/out-c" t0 t1
  rm -rf "$out"; sync
  t0=$(now)
  "$driver" "$build_dir/bin" "$work/bench.zip" "$out"
  t1=$(now)
  echo $(((t1 - t0) / 1000))
}
time_unzip() {
  local out="$work/out-u" t0 t1
  rm -rf "$out"; sync
  t0=$(now)
  unzip -q "$work/bench.zip" -d "$out"
  t1=$(now)
  echo $(((t1 - t0) / 1000))
}

c_times=(); u_times=()
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    c_times+=("$(time_cunzip)"); u_times+=("$(time_unzip)")
  else
    u_times+=("$(time_unzip)"); c_times+=("$(time_cunzip)")
  fi
done
# Both tools must have produced the same tree.
diff -r "$work/out-c" "$work/out-u" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
c=$(median "${c_times[@]}"); u=$(median "${u_times[@]}")
echo "rounds: $rounds"
echo "cUnzip   (median): $((c / 1000)).$(printf '%03d' $((c % 1000))) ms   all: ${c_times[*]} us"
echo "unzip -q (median): $((u / 1000)).$(printf '%03d' $((u % 1000))) ms   all: ${u_times[*]} us"
awk -v c="$c" -v u="$u" 'BEGIN { printf "ratio cUnzip / unzip -q: %.3f (target <= 1.20)\n", c / u }'
