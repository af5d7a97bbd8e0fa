#!/usr/bin/env bash
# Makes the Debian package from the build, as `cpack -G DEB` does, into a
# folder of its own, and has lintian check it: any error fails the test
# (warnings and notes are printed for the reader, not counted).
# Exit 77 (skipped) when lintian is not installed; scripts/install-deps.sh installs it.
set -euo pipefail
build=$1
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log"; echo "FAIL: cpack made no package"; exit 1; }
# What Debian's own packages are held to: errors fail, the rest is shown.
lintian --fail-on error --tag-display-limit 0 "${debs[0]}" && status=0 || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: lintian found errors in $(basename "${debs[0]}")"; exit 1; }
# The manual pages travel compressed as Debian wants them: gzip -9n, no name or time inside.
pages=$(dpkg-deb --contents "${debs[0]}" | awk '$6 ~ /share\/man\/man1\// { print $6 }')
grep -qx './usr/share/man/man1/foliobind-join.1.gz' <<<"$pages" || { echo "FAIL: pages: $pages"; exit 1; }
echo "ok"
