#!/usr/bin/env bash
# Times one join of ten corpus books as "Start Joining" does it, apart from the
# one-second pause per entry: deploying the carried toolkit, installing the
# plug-in, the join and the clean-up, each through the program's own routines.
# Then checks the joined book with epubcheck.
#
#   bench/join_timing.sh [RUNS]          (default 3 runs; prints each and the median)
#
# FOLIOBIND_BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
build_dir=${FOLIOBIND_BUILD_DIR:-build}
corpus=${FOLIOBIND_CORPUS:-../shared/corpus}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target foliobind_join_timing >/dev/null

# Ten books that epubcheck 4.2.6 accepts, EPUB 2 and 3, small to large.
books=(
  idpf_moby-dick.epub
  idpf_accessible_epub_3.epub
  idpf_GhV-oeb-page.epub
  idpf_linear-algebra.epub
  idpf_israelsailing.epub
  se_ambrose-bierce_the-devils-dictionary.epub
  se_arthur-conan-doyle_the-adventures-of-sherlock-holmes.epub
  fixture_epubjs_alice_epub3.epub
  fixture_epubrs_metamorphosis-pressbooks_epub2.epub
  idpf_wasteland.epub
)
paths=()
bytes=0
for b in "${books[@]}"; do
  paths+=("$(cd "$corpus" && pwd)/$b")
  bytes=$((bytes + $(stat -c %s "$corpus/$b")))
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/temp" "$work/config" "$work/out"

echo "machine: $(nproc) cores, $(uname -sr); ${#books[@]} books, $bytes bytes"
TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" \
  "$build_dir/tools/foliobind_join_timing" "$runs" "$work/out/" "${paths[@]}"
echo "joined.epub: $(stat -c %s "$work/out/joined.epub") bytes"
java -jar /usr/share/java/epubcheck.jar "$work/out/joined.epub" 2>&1 | grep -E "^Messages:|^Check finished|No errors" || true
