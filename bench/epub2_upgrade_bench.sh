#!/usr/bin/env bash
# CPU time of the EPUB 2 upgrade on documents of hostile shapes, against
# `cp` of the same bytes (wall time): one element of 200,000 and of 400,000
# attributes (half and one megabyte; libxml2's check of repeated attributes
# compares each with every one before it), and 16 MB documents of other
# shapes (many small attributes per element, deep nesting, entities, plain
# paragraphs). Target: a 16 MB document of any shape in about a second.
#
#   bench/epub2_upgrade_bench.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/tool_setup.sh" epub2-upgrade-bench "${1:-}" tests-bin/epubmerge_upgrade_timer \
  epubmerge_upgrade_timer

python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
head = ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" '
        '"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">\n'
        '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>T</title></head><body>\n')
tail = '\n</body></html>\n'
def write(name, body):
    with open(f"{work}/{name}", "w") as f:
        f.write(head + body + tail)
size = 16 * 1024 * 1024
for n in (200_000, 400_000):
    write(f"attributes-{n}.xhtml", "<p" + "".join(f' a{i}=""' for i in range(n)) + ">x</p>")
tag = "<p" + "".join(f' a{i}="v"' for i in range(250)) + ">x</p>\n"
write("16mb-250-attributes-each.xhtml", tag * (size // len(tag)))
para = '<p align="center">caf&eacute; &mdash; <font size="+1">big</font> <a name="n">x</a></p>\n'
write("16mb-paragraphs.xhtml", para * (size // len(para)))
write("16mb-entities.xhtml", "<p>" + "&eacute;" * (size // 8) + "</p>")
nest = "<div><span>x</span>" * 200 + "</div>" * 200 + "\n"
write("16mb-nesting-200.xhtml", nest * (size // len(nest)))
PY

now() { date +%s.%N; }
printf '%-34s %10s %9s %9s %8s  %s\n' document bytes upgrade_s cp_s ratio verdict
for doc in "$work"/*.xhtml; do
  read -r _ bytes cpu verdict < <("$tool" "$doc")
  start=$(now); cp "$doc" "$work/copy"; end=$(now)
  cp_s=$(awk "BEGIN { print $end - $start }")
  ratio=$(awk "BEGIN { printf \"%.0f\", $cpu / ($cp_s > 0 ? $cp_s : 1e-6) }")
  printf '%-34s %10d %9.3f %9.4f %8s  %s\n' "$(basename "$doc")" "$bytes" "$cpu" "$cp_s" "$ratio" "$verdict"
done
