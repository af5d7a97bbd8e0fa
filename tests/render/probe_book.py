"""The probe book: an EPUB 2 book with one content document per row of the
README's table of rewrites (EpubMerge, "EPUB 2 documents in an EPUB 3
book"), each beside a rule of the book's own style sheet that competes with
the rewritten construct, as real books do (Gutenberg's `big { font-size:
130% }`, `td { vertical-align: middle }` beside valign). Every document is
named .html so that it is rendered both as XML and as HTML.

Also the EPUB 3 book the probe and corpus books are joined after."""

import zipfile

XHTML11 = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" '
           '"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">')
XHTML10T = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
            '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">')

# A 40 x 30 PNG, one colour, for the image rows.
def _png(width=40, height=30):
    import struct
    import zlib
    raw = b"".join(b"\0" + b"\x30\x60\xc0" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# (file name, the book rules it competes with, body markup[, DOCTYPE, head extra, html attributes])
DOCUMENTS = [
    ("entities", "", "<p>A&nbsp;B &mdash; caf&eacute; &amp; &lt;tag&gt; &#233; &hellip;</p>"
     '<p title="r&eacute;sum&eacute;">attr</p>'),
    ("doctype-entities", "", "<p>&house; and &co;.</p>",
     XHTML11[:-1] + ' [<!ENTITY house "The House"><!ENTITY co "Company">]>'),
    ("big", "big { font-size: 130%; } .c { font-size: 1em; } .t big { color: #a00; }",
     '<h1>Title <big>BIG</big> end</h1><p>a <big class="c">classed</big> b</p>'
     '<p class="t">x <big>red big</big> <big><big>twice</big></big></p>'
     '<p>a <span>plain span</span></p>'),
    ("tt", "tt { font-size: 1.2em; color: #060; } span { color: #00a; }",
     "<p>x <tt>teletype</tt> y <span>span</span></p>"),
    ("center", "center { color: #00a; } div { border: 1px solid #ccc; }",
     '<center><p>centred text</p><table border="1"><tr><td>cell in a centred table</td></tr></table>'
     '<div><table border="1"><tr><td>deeper table</td></tr></table></div></center>'
     '<div align="center"><table border="1"><tr><td>div align=center table</td></tr></table>text</div>'
     '<p align="center">p centred</p>'),
    ("font", 'font { font-weight: bold; } .q { color: #0a0; } span { color: #a0a; }',
     '<p><font face="serif" color="red" size="5">five red</font> <font size="+2">plus two</font>'
     ' <font size="1" class="q">one green</font> <font color="#0000ff">blue</font>'
     ' <font size="7">seven</font> <span>span</span></p>'),
    ("renamed", "strike { color: #a00; } s { color: #0a0; } acronym { font-weight: bold; }"
     " abbr { color: #00a; } dir { color: #a60; } ul { color: #06a; } xmp { color: #a0a; }"
     " pre { color: #999; }",
     '<p><strike>strike</strike> <s>s</s> <acronym title="t">ACR</acronym> <abbr title="u">ABBR</abbr></p>'
     "<dir><li>dir item</li></dir><ul><li>ul item</li></ul><xmp>xmp text</xmp><pre>pre text</pre>"),
    ("nobr-blink", "nobr { color: #a00; } blink { font-style: italic; } span { color: #00a; }",
     "<p style=\"width: 8em\"><nobr>no break across this long line of words</nobr> "
     "<blink>blink</blink> <span>span</span></p>"),
    ("basefont", "", '<p><basefont size="5"/>after basefont</p>'),
    ("kept", "small { color: #a00; } u { color: #0a0; } s { color: #00a; }",
     "<p><small>small</small> <u>u</u> <s>s</s></p>"),
    ("align", "p { text-align: justify; } h2 { text-align: right; } td { text-align: right; }"
     " caption { text-align: left; } .l { text-align: left; }",
     '<p align="center">a paragraph the book justifies although it says center</p>'
     '<h2 align="center">heading</h2><p align="right" class="l">classed left</p>'
     '<div align="right">div right</div>'
     '<table border="1" width="300"><caption align="bottom">caption</caption>'
     '<tr align="center"><td align="left">left</td><td>row centre</td></tr></table>'),
    ("table-align", "table { margin-left: 20px; } .f { float: none; }",
     '<table align="right" border="1"><tr><td>right</td></tr></table>'
     '<table align="left" border="1" class="f"><tr><td>left, classed</td></tr></table>'
     '<table align="center" border="1"><tr><td>centre</td></tr></table><p>text</p>'),
    ("img-align", "img { vertical-align: top; } .m { margin: 2px; }",
     '<p>a <img src="i.png" alt="i" align="middle"/> middle x</p>'
     '<p>b <img src="i.png" alt="i" align="bottom" class="m"/> bottom</p>'
     '<p>c <img src="i.png" alt="i" align="texttop"/> texttop '
     '<img src="i.png" alt="i" align="absmiddle"/> absmiddle</p>'
     '<p><img src="i.png" alt="i" align="left"/>floated left text text text</p>'
     '<p style="clear: both">d <img src="i.png" alt="i" align="top" class="m"/> top</p>'),
    ("img-middle", "", '<p>x <img src="i.png" alt="i" align="middle"/> middle, no rule'
     ' <img src="i.png" alt="i" align="center"/> center</p>'),
    ("hr", "hr { margin: 4px 0; } .s { height: 8px; }",
     '<hr size="6" noshade="noshade"/><hr size="1"/><hr noshade="noshade"/><hr color="red"/>'
     '<hr size="10" class="s"/><hr align="left" width="50%"/><hr align="right" width="100"/>'
     '<hr align="center" width="30%"/>'),
    ("valign", "td { vertical-align: middle; } .b { vertical-align: bottom; }",
     '<table border="1"><tr valign="top"><td style="height: 60px">row top</td><td>x</td></tr>'
     '<tr><td valign="top" style="height: 60px">cell top</td><td valign="baseline" class="b">class</td></tr>'
     '</table>'),
    ("sizes", "table { width: 50%; } td { height: 10px; } col { width: 40px; }",
     '<table border="1" width="400" height="80"><tr><td width="100">w100</td><td height="40">h</td></tr></table>'
     '<table border="1" width="90%"><col width="3*"/><col width="80"/><tr><td>a</td><td>b</td></tr></table>'
     '<pre width="20">pre width</pre>'),
    ("img-size", "img { width: 60px; } .h { height: 20px; }",
     '<p><img src="i.png" alt="i" width="50%"/> <img src="i.png" alt="i" width="80" height="40"/>'
     ' <img src="i.png" alt="i" height="10%" class="h"/></p>'),
    ("bgcolor", "td { background-color: #eef; } body { color: #333; }",
     '<table bgcolor="yellow" border="1"><tr bgcolor="#ccffcc"><td>row</td>'
     '<td bgcolor="pink">cell</td></tr></table><p>text</p>', None, "", ' text="#900" bgcolor="#ffe"'),
    ("table-summary-border", "table { border: 2px solid green; }",
     '<table summary="s" border="0"><tr><td>border 0</td></tr></table>'
     '<table border="3"><tr><td>border 3</td></tr></table><table border="1"><tr><td>1</td></tr></table>'
     '<table border=""><tr><td>empty</td></tr></table>'),
    ("cellspacing-padding", "table { border-spacing: 0; } td { padding: 1px; }",
     '<table border="1" cellspacing="8" cellpadding="12"><tr><td>a</td><td>b</td></tr>'
     '<tr><td><table border="1"><tr><td>inner</td></tr></table></td><td>c</td></tr></table>'
     '<table border="1" cellpadding="6"><tbody><tr><th>h</th><td>d</td></tr></tbody></table>'),
    ("nowrap-cellattrs", "td { white-space: normal; }",
     '<table border="1" style="width: 200px"><tr><td nowrap="nowrap" abbr="a" axis="x" scope="row">'
     "a nowrap cell with many words in it</td><td>other cell with words</td></tr></table>"),
    ("col-colgroup", "col { background: #eef; }",
     '<table border="1"><col width="100"/><col/><tr><td>a</td><td>b</td></tr></table>'
     '<table border="1"><colgroup span="2"><col/><col width="150"/></colgroup><tr><td>c</td><td>d</td></tr></table>'),
    ("title-empty", "", "<p>empty title</p>", None, "<title></title>"),
    ("dl-dt", "dd { margin-left: 10px; }", "<dl><dt>term</dt><dd>desc</dd><dt>last term</dt></dl><p>after</p>"),
    ("img-border-space", "img { margin: 0; border: 1px dotted blue; } .n { border-width: 0; }",
     '<p>a<img src="i.png" alt="i" border="3" hspace="10" vspace="5"/>b'
     '<img src="i.png" alt="i" border="2" class="n"/>c</p>'),
    ("br-clear", "br { clear: none; } .c { clear: left; }",
     '<p><img src="i.png" alt="i" align="left"/>text<br clear="all"/>after all</p>'
     '<p><img src="i.png" alt="i" align="left"/>x<br clear="left" class="c"/>y<br clear="none"/>z</p>'),
    ("lists", "ul { list-style-type: square; } li { color: #333; } .d { list-style-type: decimal; }",
     '<ul type="circle"><li>circle</li><li type="disc">disc item</li></ul>'
     '<ul type="disc" class="d"><li>classed</li></ul><ol type="a"><li>ol a</li></ol>'
     '<ul compact="compact"><li>compact</li></ul>'),
    ("anchors", "a[name] { color: #a00; font-weight: bold; } a[name=two] { color: #0a0; }"
     " img[name] { border: 2px solid red; }",
     '<p><a name="one">one</a> <a name="two">two</a> <a id="y" name="three">three</a>'
     ' <a href="#one">link</a> <img src="i.png" alt="i" name="pic"/></p>'),
    ("inline-style", "", '<p>a <big>big</big> <tt>tt</tt></p><table border="1"><tr>'
     '<td valign="top" style="height: 40px">top, red</td><td>x</td></tr></table>', None,
     '<title>inline-style</title><style type="text/css">\nbig { font-size: 150%; }\n'
     'td[valign="top"] { color: #a00; }\n</style><style type="text/css"><![CDATA[ tt { color: #0a0; } ]]></style>'),
    ("lang", ":lang(fr) { color: #00a; } :lang(de) { color: #a00; }",
     '<p xml:lang="fr" lang="de">xml:lang fr, lang de</p>'),
    ("transitional-images", "td { border: 1px solid #888; }",
     '<table cellspacing="0"><tr><td><img src="i.png" alt="i"/></td><td><img src="i.png" alt="i"/></td>'
     "</tr></table><div><img src=\"i.png\" alt=\"i\"/></div>", XHTML10T),
]


def document(name, css, body, doctype=None, head_extra="", html_attributes=""):
    head = head_extra or "<title>%s</title>" % name
    return ('<?xml version="1.0" encoding="utf-8"?>\n%s\n'
            '<html xmlns="http://www.w3.org/1999/xhtml">\n<head>\n%s\n'
            '<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />\n'
            '<link rel="stylesheet" type="text/css" href="css/%s.css" />\n</head>\n'
            '<body%s>\n%s\n</body>\n</html>\n') % (doctype or XHTML11, head, name,
                                                   html_attributes, body)


def write_probe_book(path):
    items, spine, files = [], [], {}
    for row in DOCUMENTS:
        name, css, body = row[:3]
        rest = row[3:]
        text = document(name, css, body, *rest)
        files["OEBPS/%s.html" % name] = text.encode()
        files["OEBPS/css/%s.css" % name] = ("body { font-family: serif; margin: 8px; }\n" + css + "\n").encode()
        items.append('<item id="%s" href="%s.html" media-type="application/xhtml+xml"/>' % (name, name))
        items.append('<item id="%s-css" href="css/%s.css" media-type="text/css"/>' % (name, name))
        spine.append('<itemref idref="%s"/>' % name)
    # A Latin-1 document and one whose html element forgot its namespace.
    latin1 = document("latin1", "", "<p>caf\u00e9 \u00e0 la cr\u00e8me</p>").replace(
        'encoding="utf-8"', 'encoding="iso-8859-1"')
    files["OEBPS/latin1.html"] = latin1.encode("latin-1")
    files["OEBPS/css/latin1.css"] = b"body { margin: 8px; }\n"
    nons = document("no-namespace", "", "<p>no namespace</p>").replace(
        ' xmlns="http://www.w3.org/1999/xhtml"', "")
    files["OEBPS/no-namespace.html"] = nons.encode()
    files["OEBPS/css/no-namespace.css"] = b"p { color: #a00; }\n"
    for name in ("latin1", "no-namespace"):
        items.append('<item id="%s" href="%s.html" media-type="application/xhtml+xml"/>' % (name, name))
        items.append('<item id="%s-css" href="css/%s.css" media-type="text/css"/>' % (name, name))
        spine.append('<itemref idref="%s"/>' % name)
    files["OEBPS/i.png"] = _png()
    items.append('<item id="img" href="i.png" media-type="image/png"/>')
    items.append('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
    files["OEBPS/toc.ncx"] = (
        '<?xml version="1.0" encoding="utf-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
        'version="2005-1"><head><meta name="dtb:uid" content="urn:uuid:probe-epub2"/></head>'
        "<docTitle><text>Probe</text></docTitle><navMap><navPoint id=\"n1\" playOrder=\"1\">"
        '<navLabel><text>Start</text></navLabel><content src="entities.html"/></navPoint></navMap></ncx>\n'
    ).encode()
    files["OEBPS/content.opf"] = (
        '<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" '
        'version="2.0" unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:title>Rendering probe</dc:title><dc:language>en</dc:language>'
        '<dc:identifier id="uid">urn:uuid:probe-epub2</dc:identifier></metadata>'
        "<manifest>%s</manifest><spine toc=\"ncx\">%s</spine></package>\n" % ("".join(items), "".join(spine))
    ).encode()
    _write_epub(path, files)


def write_epub3_base(path):
    files = {
        "EPUB/nav.xhtml": (
            '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" '
            'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Base</title></head><body>'
            '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav></body></html>\n').encode(),
        "EPUB/c1.xhtml": (
            '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml">'
            "<head><title>One</title></head><body><p>One.</p></body></html>\n").encode(),
        "EPUB/package.opf": (
            '<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
            'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            '<dc:title>Base</dc:title><dc:language>en</dc:language><dc:identifier id="uid">urn:uuid:base-epub3'
            '</dc:identifier><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta></metadata><manifest>'
            '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
            '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>'
            '<spine><itemref idref="c1"/></spine></package>\n').encode(),
    }
    _write_epub(path, files, "EPUB/package.opf")


def _write_epub(path, files, opf="OEBPS/content.opf"):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), b"application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", (
            '<?xml version="1.0"?>\n<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
            '<rootfiles><rootfile full-path="%s" media-type="application/oebps-package+xml"/></rootfiles>'
            "</container>\n" % opf).encode(), compress_type=zipfile.ZIP_DEFLATED)
        for name, data in files.items():
            z.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)
