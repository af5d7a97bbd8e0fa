# Sourced by the merge benchmarks, after they set `here` to their folder:
#   source "$here/merge_setup.sh" NAME [BUILD_DIR] ROUNDS
# Sets root, build_dir (BUILD_DIR, else $FOLIOBIND_BUILD_DIR, else build),
# rounds and module (built when missing), and work: a scratch folder named
# after NAME, removed on exit, holding the merge_driver that loads the module.
root=$(cd "$here/.." && pwd)
build_dir=${2:-${FOLIOBIND_BUILD_DIR:-$root/build}}
rounds=$3
module="$build_dir/toolkit/plugin/libepubmerge.so"
if [ ! -f "$module" ]; then
  cmake --build "$build_dir" --target epubmerge_plugin >/dev/null
fi
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/merge_driver" "$here/merge_driver.c" -ldl
