# Sourced by the benchmarks that run one of the build's programs, after they
# set `here` to their folder:
#   source "$here/tool_setup.sh" NAME [BUILD_DIR] PROGRAM TARGET
# Sets root, build_dir (BUILD_DIR, else $FOLIOBIND_BUILD_DIR, else build),
# tool (PROGRAM under the build folder, built through TARGET when missing)
# and work: a scratch folder named after NAME, removed on exit.
root=$(cd "$here/.." && pwd)
build_dir=${2:-${FOLIOBIND_BUILD_DIR:-$root/build}}
tool="$build_dir/$3"
[ -x "$tool" ] || cmake --build "$build_dir" --target "$4" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
