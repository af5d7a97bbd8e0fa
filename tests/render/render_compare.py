#!/usr/bin/env python3
"""Renders every content document of EPUB 2 books before and after the join
upgrades it into an EPUB 3 book, in headless Chromium, and compares the two.

Each book (the probe book this test writes, then the corpus's *_epub2.epub)
is joined after a small EPUB 3 book by the engine's own join; the original
and the joined book are unpacked side by side, so each document renders
beside its own book's style sheets and images (the joined book's copies for
the upgraded one). A document is rendered as XML (application/xhtml+xml, as
reading systems read it) and, when its name ends .html or .htm, also as HTML.
For each rendering it compares:
  - the pixels of the page's first 2000 px (ImageMagick `compare -metric AE`
    where the PNG bytes differ),
  - the visible text (innerText),
  - a layout signature of the whole page: the boxes of every text run and of
    every image, rule, table and cell, with the computed style that paints
    them (what the screenshot cap leaves out of a long chapter).
A difference fails the test unless expected_differences.txt lists it with
its reason. Prints per book: documents compared and identical, and each
difference."""

import argparse
import fnmatch
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET
import zipfile

# The source tree stays as it is: no __pycache__ beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402
import probe_book  # noqa: E402

WIDTH = 600
SHOT_HEIGHT = 2000
SAMPLE = 24

# Boxes and paint of text runs (by Range rects), and of the boxes whose look
# the upgrade rewrites; rounded to the device pixel. Elements are listed by
# tag name in document order, so a renamed element (big -> span) is compared
# through its text only.
SIGNATURE_JS = r"""
(() => {
  const out = [];
  const px = v => Math.round(v * 4) / 4;
  const box = r => [px(r.left), px(r.top), px(r.width), px(r.height)].join(' ');
  const paint = s => [s.fontSize, s.fontFamily, s.fontWeight, s.fontStyle, s.color,
    s.textDecorationLine, s.backgroundColor, s.whiteSpace, s.letterSpacing].join('|');
  const root = document.body || document.documentElement;
  if (!root) return '';
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.trim()) continue;
    range.selectNodeContents(n);
    const rects = Array.from(range.getClientRects()).map(box).join(';');
    if (!rects) continue;
    out.push('T ' + JSON.stringify(n.data.trim().slice(0, 40)) + ' ' + rects + ' ' +
             paint(getComputedStyle(n.parentElement)));
  }
  for (const e of root.querySelectorAll('img, hr, table, td, th, li, svg, image, object')) {
    const s = getComputedStyle(e);
    out.push(e.localName + ' ' + box(e.getBoundingClientRect()) + ' ' + [s.borderTopWidth,
      s.borderTopStyle, s.borderTopColor, s.borderLeftWidth, s.backgroundColor, s.color,
      s.listStyleType, s.verticalAlign, s.cssFloat].join('|'));
  }
  return out.join('\n');
})()
"""


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def content_documents(folder):
    """The manifest's XHTML documents: (path relative to folder)."""
    container = ET.parse(os.path.join(folder, "META-INF", "container.xml"))
    rootfile = container.find(".//{urn:oasis:names:tc:opendocument:xmlns:container}rootfile")
    opf = rootfile.get("full-path")
    package = ET.parse(os.path.join(folder, opf))
    base = os.path.dirname(opf)
    docs = []
    for item in package.iter("{http://www.idpf.org/2007/opf}item"):
        if item.get("media-type") == "application/xhtml+xml":
            from urllib.parse import unquote
            docs.append(os.path.normpath(os.path.join(base, unquote(item.get("href")))))
    return docs


def unpack(epub, folder):
    with zipfile.ZipFile(epub) as z:
        for info in z.infolist():
            name = os.path.normpath(info.filename)
            if name.startswith("..") or os.path.isabs(name) or info.filename.endswith("/"):
                continue
            target = os.path.join(folder, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(z.read(info))


def renderings(folder, doc):
    """(mode, file to load) for a document: XML always (a copy named .xhtml
    beside it when its name says HTML), HTML for .html/.htm names."""
    path = os.path.join(folder, doc)
    if not os.path.exists(path):
        return []
    lower = doc.lower()
    if lower.endswith((".html", ".htm")):
        xml_copy = path + ".fb-render.xhtml"
        shutil.copyfile(path, xml_copy)
        return [("xml", xml_copy), ("html", path)]
    if lower.endswith((".xhtml", ".xml")):
        return [("xml", path)]
    xml_copy = path + ".fb-render.xhtml"
    shutil.copyfile(path, xml_copy)
    return [("xml", xml_copy)]


def body(path):
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError:
        return None
    at = text.find(b"<body")
    return text[at:] if at >= 0 else text


def chosen(docs, before, after_root):
    """The documents to render: every one whose body the upgrade changed;
    of those whose body it left byte for byte (only the head changed: the
    DOCTYPE, the Content-Type meta), every one in a book of up to
    SAMPLE documents, else SAMPLE spread evenly over the book. War and
    Peace's 385 chapters of one template take minutes to render twice."""
    same = [d for d in docs if body(os.path.join(before, d)) == body(os.path.join(after_root, d))]
    if len(same) <= SAMPLE:
        return docs
    step = len(same) / SAMPLE
    keep = set(same[int(i * step)] for i in range(SAMPLE))
    return [d for d in docs if d not in same or d in keep]


class Pool:
    """Two Chromium processes, one per core, each rendering jobs in turn."""

    def __init__(self, chromium, workers):
        self.browsers = [Browser(chromium, WIDTH, SHOT_HEIGHT) for _ in range(workers)]

    def render_all(self, jobs):
        results = {}
        q = queue.Queue()
        for job in jobs:
            q.put(job)
        errors = []

        def work(browser):
            while True:
                try:
                    key, path = q.get_nowait()
                except queue.Empty:
                    return
                try:
                    png, text, height = browser.render("file://" + path)
                    signature = browser.call("Runtime.evaluate", {"expression": SIGNATURE_JS,
                                                                  "returnByValue": True},
                                             session=True)["result"].get("value", "")
                    results[key] = (png, text, height, signature)
                except Exception as e:  # reported with the document
                    errors.append("%s: %s" % (path, e))
                    results[key] = None

        threads = [threading.Thread(target=work, args=(b,)) for b in self.browsers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results, errors

    def close(self):
        for b in self.browsers:
            b.close()


def pixel_difference(before_png, after_png, folder, stem):
    """Number of differing pixels (ImageMagick's AE), or None when the sizes differ."""
    if before_png == after_png:
        return 0
    a, b = os.path.join(folder, stem + ".before.png"), os.path.join(folder, stem + ".after.png")
    with open(a, "wb") as f:
        f.write(before_png)
    with open(b, "wb") as f:
        f.write(after_png)
    done = subprocess.run(["compare", "-metric", "AE", a, b, os.path.join(folder, stem + ".diff.png")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    m = re.match(r"\s*([0-9.e+]+)", done.stderr)
    if done.returncode > 1 or not m:
        return None
    return int(float(m.group(1)))


def first_difference(a, b):
    la, lb = a.split("\n"), b.split("\n")
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "(none)"
        y = lb[i] if i < len(lb) else "(none)"
        if x != y:
            return "%s -> %s" % (x[:160], y[:160])
    return ""


def load_expected(path):
    expected = []
    if not path or not os.path.exists(path):
        return expected
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) < 4 or not parts[3].strip():
                raise SystemExit("expected_differences.txt: a line needs book, document, mode and reason: "
                                 + line)
            expected.append(parts[:4])
    return expected


def expected_reason(expected, book, doc, mode):
    for pattern_book, pattern_doc, pattern_mode, reason in expected:
        if fnmatch.fnmatch(book, pattern_book) and fnmatch.fnmatch(doc, pattern_doc) and \
                fnmatch.fnmatch(mode, pattern_mode):
            return reason
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--join", required=True, help="the epubmerge_render_join tool")
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--corpus", help="folder of *_epub2.epub books")
    parser.add_argument("--expected", help="listed, explained differences")
    parser.add_argument("--only", help="fnmatch pattern of book names to run")
    parser.add_argument("--keep", help="keep the work folder here")
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    for tool in (args.chromium, "compare"):
        if not shutil.which(tool):
            print("missing %s (scripts/install-deps.sh installs it)" % tool)
            return 1

    work = args.keep or tempfile.mkdtemp(prefix="fb-render.")
    os.makedirs(work, exist_ok=True)
    base = os.path.join(work, "base_epub3.epub")
    probe_book.write_epub3_base(base)
    books = [("probe_epub2", os.path.join(work, "probe_epub2.epub"))]
    probe_book.write_probe_book(books[0][1])
    if args.corpus and os.path.isdir(args.corpus):
        for name in sorted(os.listdir(args.corpus)):
            if name.endswith("_epub2.epub"):
                books.append((name[:-5], os.path.join(args.corpus, name)))
    if args.only:
        books = [b for b in books if fnmatch.fnmatch(b[0], args.only)]
    expected = load_expected(args.expected)

    pool = Pool(args.chromium, args.workers)
    failures, listed, total_docs, total_same = [], [], 0, 0
    try:
        for book, epub in books:
            folder = os.path.join(work, book)
            before, after = os.path.join(folder, "before"), os.path.join(folder, "after")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(before)
            os.makedirs(after)
            unpack(epub, before)
            joined = os.path.join(folder, "joined.epub")
            done = subprocess.run([args.join, "--output=" + joined, base, epub],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                failures.append("%s: the join failed: %s" % (book, done.stderr.strip()))
                continue
            unpack(joined, after)
            # The second book's tree is in a folder of its own.
            docs = content_documents(before)
            folders = [d for d in sorted(os.listdir(after))
                       if os.path.isdir(os.path.join(after, d)) and d != "META-INF"
                       and docs and os.path.exists(os.path.join(after, d, docs[0]))]
            if not docs or not folders:
                failures.append("%s: no content documents found in the joined book" % book)
                continue
            after_root = os.path.join(after, folders[-1])
            rendered = chosen(docs, before, after_root)
            jobs, pairs = [], []
            for doc in rendered:
                for (mode, b_path), (_, a_path) in zip(renderings(before, doc), renderings(after_root, doc)):
                    jobs.append(((doc, mode, "before"), b_path))
                    jobs.append(((doc, mode, "after"), a_path))
                    pairs.append((doc, mode))
            results, errors = pool.render_all(jobs)
            failures.extend("%s: %s" % (book, e) for e in errors)
            same_docs = set(rendered)
            for doc, mode in pairs:
                b, a = results.get((doc, mode, "before")), results.get((doc, mode, "after"))
                if b is None or a is None:
                    same_docs.discard(doc)
                    continue
                problems = []
                stem = re.sub(r"[^A-Za-z0-9._-]", "_", doc) + "." + mode
                pixels = pixel_difference(b[0], a[0], folder, stem)
                if pixels is None:
                    problems.append("page size %d px -> %d px" % (b[2], a[2]))
                elif pixels:
                    problems.append("%d pixels differ in the first %d px" % (pixels, SHOT_HEIGHT))
                if b[1] != a[1]:
                    problems.append("visible text differs: " + first_difference(b[1], a[1]))
                if b[3] != a[3]:
                    problems.append("layout differs: " + first_difference(b[3], a[3]))
                if not problems:
                    continue
                same_docs.discard(doc)
                line = "%s %s [%s]: %s" % (book, doc, mode, "; ".join(problems))
                reason = expected_reason(expected, book, doc, mode)
                if reason:
                    listed.append(line + "\n    listed: " + reason)
                else:
                    failures.append(line)
            total_docs += len(rendered)
            total_same += len(same_docs)
            skipped = len(docs) - len(rendered)
            print("%s: %d documents compared (%d renderings), %d identical in every rendering%s" %
                  (book, len(rendered), len(pairs), len(same_docs),
                   ", %d more with the same body not rendered" % skipped if skipped else ""),
                  flush=True)
    finally:
        pool.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print("\n%d documents compared, %d identical before and after the upgrade" % (total_docs, total_same))
    if listed:
        print("\nListed differences (explained):")
        for line in listed:
            print("  " + line)
    if failures:
        print("\nDifferences not listed:")
        for line in failures:
            print("  " + line)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
