#!/usr/bin/env bash
# Writes COUNT valid EPUB 3 books of about 3 MB each into FOLDER, for
# bench/merge_bench.sh: 20 chapters of base64 text (deflated) and 10
# incompressible 200 KB data files each (the share images take in a real
# book; random bytes would not pass as JPEG), zipped the way publishers do
# (mimetype first and stored, the rest deflated).
#   bench/make_bench_books.sh FOLDER [COUNT]
set -euo pipefail
out=$1
count=${2:-100}
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/merge-books.XXXXXX")
trap 'rm -rf "$work"' EXIT
set +o pipefail  # head ends the generators early on purpose

for ((b = 1; b <= count; b++)); do
  name=$(printf 'bench-%03d.epub' "$b")
  [ -f "$out/$name" ] && continue
  dir="$work/$b"
  mkdir -p "$dir/META-INF" "$dir/OEBPS/text" "$dir/OEBPS/data"
  printf 'application/epub+zip' > "$dir/mimetype"
  cat > "$dir/META-INF/container.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
XML
  items="" spine="" navlist=""
  for ((c = 1; c <= 20; c++)); do
    {
      printf '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
      printf '<html xmlns="http://www.w3.org/1999/xhtml" lang="en" xml:lang="en"><head><title>Chapter %d</title></head><body>\n' "$c"
      printf '<h1>Chapter %d</h1>\n' "$c"
      head -c 45000 /dev/urandom | base64 -w 76 | sed 's|.*|<p>&</p>|'
      printf '</body></html>\n'
    } > "$dir/OEBPS/text/c$c.xhtml"
    items+="<item id=\"c$c\" href=\"text/c$c.xhtml\" media-type=\"application/xhtml+xml\"/>"$'\n'
    spine+="<itemref idref=\"c$c\"/>"$'\n'
    navlist+="<li><a href=\"text/c$c.xhtml\">Chapter $c</a></li>"$'\n'
  done
  for ((i = 1; i <= 10; i++)); do
    head -c 200000 /dev/urandom > "$dir/OEBPS/data/$(printf 'd%02d' "$i").bin"
    items+="<item id=\"d$i\" href=\"data/$(printf 'd%02d' "$i").bin\" media-type=\"application/octet-stream\"/>"$'\n'
  done
  cat > "$dir/OEBPS/content.opf" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="uid">urn:uuid:00000000-0000-4000-8000-$(printf '%012d' "$b")</dc:identifier>
<dc:title>Bench Book $b</dc:title><dc:creator>Bench Author $((b % 7))</dc:creator><dc:language>en</dc:language>
<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
</metadata>
<manifest>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
$items</manifest>
<spine>
$spine</spine>
</package>
XML
  cat > "$dir/OEBPS/nav.xhtml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="en" xml:lang="en">
<head><title>Bench Book $b</title></head>
<body><nav epub:type="toc"><h1>Contents</h1><ol>
$navlist</ol></nav></body></html>
XML
  (cd "$dir" && zip -qX0 "$work/$name" mimetype && zip -qXr6D "$work/$name" META-INF OEBPS)
  mv "$work/$name" "$out/$name"
  rm -rf "$dir"
done
