#!/usr/bin/env bash
# Peak memory of joins whose books have huge package documents: each book's
# package document holds STATEMENTS metadata statements (1,000,000 by default:
# 33 MB, about 2.4 MB deflated on disk, `<dc:subject>` one after another),
# joined 4 and then 8 at a time, with the command-line tool of BUILD_DIR and,
# when given, an earlier build's tool (BEFORE_TOOL) for comparison.
#
#   bench/big_opf_bench.sh [BUILD_DIR] [BEFORE_TOOL] [STATEMENTS]
#
# For each run it prints the peak resident memory from /usr/bin/time -v, the
# exit status and the tool's last line (a join past the engine's bound on
# metadata is refused, naming the book). What the books hold on disk is
# printed first, for scale.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=${2:-}
statements=${3:-1000000}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
source "$here/tool_setup.sh" big-opf-bench "${1:-}" bin/foliobind-join foliobind_join_cli

# One book: a valid EPUB 3 book of one chapter whose package document carries
# the statements; book N's subjects are its own, so nothing merges away.
make_book() {
  python3 - "$1" "$2" "$statements" <<'PY'
import sys, zipfile
path, n, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
subjects = "".join("<dc:subject>%d%07d</dc:subject>" % (n, i) for i in range(count))
opf = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="u">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
       '<dc:identifier id="u">urn:uuid:00000000-0000-4000-8000-%012d</dc:identifier>'
       '<dc:title>Book %d</dc:title><dc:language>en</dc:language>'
       '<meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>%s</metadata>'
       '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
       '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>'
       '<spine><itemref idref="c1"/></spine></package>') % (n, n, subjects)
page = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
        '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
        '<head><title>Book %d</title></head><body>%s</body></html>')
nav = page % (n, '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>')
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml",
               '<?xml version="1.0"?><container version="1.0" '
               'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
               '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
               '</rootfiles></container>')
    z.writestr("content.opf", opf)
    z.writestr("nav.xhtml", nav)
    z.writestr("c1.xhtml", page % (n, "<h1>One</h1><p>Text.</p>"))
PY
}

books=()
for n in 1 2 3 4 5 6 7 8; do
  make_book "$work/b$n.epub" "$n"
  books+=("$work/b$n.epub")
done
opf_bytes=$(unzip -l "$work/b1.epub" content.opf | awk '/content.opf/ { print $1 }')
echo "each book: $statements statements, package document $((opf_bytes / 1000000)) MB," \
  "book $(( $(stat -c %s "$work/b1.epub") / 1000)) kB on disk"

run() {  # LABEL TOOL BOOKS...
  local label=$1 bin=$2; shift 2
  rm -f "$work/out.epub"
  local status=0
  /usr/bin/time -v -o "$work/time.txt" "$bin" -o "$work/out.epub" "$@" \
    >"$work/stdout.txt" 2>"$work/stderr.txt" || status=$?
  local peak
  peak=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  local last
  last=$(grep -v '^\s*$' "$work/stderr.txt" | tail -n 1 | cut -c1-160 || true)
  printf '%-7s %d books: peak %5d MB, exit %d  %s\n' "$label" "$#" "$((peak / 1024))" \
    "$status" "$last"
}

for count in 4 8; do
  if [ -n "$before" ]; then run before "$before" "${books[@]:0:$count}"; fi
  run after "$tool" "${books[@]:0:$count}"
done
