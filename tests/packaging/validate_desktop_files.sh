#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass the freedesktop validators.
# Exit 77 (skipped) when a validator is not installed; scripts/install-deps.sh installs both.
set -euo pipefail
desktop=$1
metainfo=$2
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
# desktop-file-validate prints its findings and fails only on errors: hints count too.
out=$(desktop-file-validate "$desktop" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "desktop-file-validate: $out"; exit 1; }
# --no-net: the screenshot and homepage are checked for form, not fetched.
appstreamcli validate --no-net --explain "$metainfo"
# The entry must say what the file manager needs to offer it for books.
grep -qx 'MimeType=application/epub+zip;' "$desktop" || { echo "no EPUB MimeType"; exit 1; }
grep -qx 'Exec=foliobind %F' "$desktop" || { echo "Exec does not take the files"; exit 1; }
grep -qx 'GenericName=EPUB Joiner' "$desktop" || { echo "wrong GenericName"; exit 1; }
echo ok
