// EPUB 2 documents joined into an EPUB 3 book: each rewrite gives a document
// epubcheck accepts and keeps what a reader sees (text, ids, links, alt
// texts). All rows join in one book, checked by one epubcheck run.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <memory>
#include <set>
#include <sstream>

#include "Epub2Document.h"
#include "EpubBuilder.h"
#include "MergeTestSupport.h"

namespace {

// One case of the upgrade. Its name doubles as the gtest name, the EPUB file name and the book's
// title, so it must be a unique identifier made of letters, digits and underscores.
struct RewriteRow {
    const char* name;
    const char* head;                // markup added to the head
    const char* body;                // the body's content
    // Lines drops empty pieces, so an empty string checks nothing. A leading space keeps a piece
    // to whole attribute names: " name=" finds no match inside "data-fb-name=", because a hyphen,
    // not a space, comes before that "name".
    const char* expected;            // pieces the upgraded document holds, separated by '\n'
    const char* absent;              // pieces it no longer holds, separated by '\n'
    // When set, DocumentOf returns it untouched and head and body go unused, which is why the rows
    // that set it give "" for both.
    const char* document = nullptr;  // a whole document instead of head and body
};

// gtest calls this to name a failing parameter, so the row's name is shown instead of a dump of
// its bytes.
void PrintTo(const RewriteRow& row, std::ostream* os) { *os << row.name; }

// Each row becomes its own EPUB 2 book in the single join. The book's folder in the output comes
// from the row's position (RowIndex plus 2), so moving rows changes folder names but not results.
const RewriteRow kRows[] = {
    {"entities_in_text", "",
     "<p>caf&eacute; &mdash; &ldquo;quoted&rdquo;&nbsp;&hellip; &euro;&#160;&amp;&lt;&gt; "
     "&Omega;&thetasym;&lsaquo;</p>",
     "café — “quoted”\xC2\xA0… €&#160;&amp;&lt;&gt; Ωϑ‹", "&eacute;\n&nbsp;"},
    {"entities_in_attributes", "",
     "<p title=\"&copy; 2001 &amp; later\"><img src=\"../images/cover.svg\" "
     "alt=\"caf&eacute; &laquo;cover&raquo;\"/></p>",
     "title=\"© 2001 &amp; later\"\nalt=\"café «cover»\"", "&copy;"},
    {"http_equiv_metas",
     "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\"/>\n"
     "<meta http-equiv=\"Content-Script-Type\" content=\"text/javascript\"></meta>\n",
     "<p>x</p>", "<title>Row</title>", "http-equiv"},
    {"big", "", "<p>a <big>big</big> word</p>",
     "<span data-fb-was=\"big\" data-fb-hint=\"1\">big</span>\n"
     "<head><style>\n@layer fb-hints {\n[data-fb-hint=\"1\"] { font-size: larger; }\n}\n</style>",
     "<big"},
    {"small_and_u_stay", "", "<p><small>s</small> <u>u</u> <s>s</s></p>",
     "<small>s</small> <u>u</u> <s>s</s>", ""},
    {"tt", "", "<p><tt class=\"k\">code</tt></p>",
     "<span class=\"k\" data-fb-was=\"tt\" data-fb-hint=\"1\">code</span>\n"
     "[data-fb-hint=\"1\"] { font-family: monospace; }",
     "<tt"},
    // Chromium's own value centres the tables inside too.
    {"center", "", "<center><p>c</p></center>",
     "<div data-fb-was=\"center\" data-fb-hint=\"1\"><p>c</p></div>\n"
     "[data-fb-hint=\"1\"] { text-align: center; text-align: -webkit-center; }",
     "center>"},
    {"font", "", "<p><font face=\"Georgia, serif\" color=\"#800\" size=\"+1\">f</font></p>",
     "<span data-fb-was=\"font\" data-fb-face=\"Georgia, serif\" data-fb-color=\"#800\" "
     "data-fb-size=\"+1\" data-fb-hint=\"1\">f</span>\n"
     "[data-fb-hint=\"1\"] { font-family: Georgia, serif; color: #800; font-size: large; }",
     "<font"},
    {"strike", "", "<p><strike>gone</strike></p>", "<s data-fb-was=\"strike\">gone</s>", "<strike"},
    {"acronym", "", "<p><acronym title=\"World Wide Web\">WWW</acronym></p>",
     "<abbr title=\"World Wide Web\" data-fb-was=\"acronym\">WWW</abbr>", "<acronym"},
    {"basefont", "", "<p><basefont size=\"4\"/>text</p>", "<p>text</p>", "basefont"},
    {"dir", "", "<dir compact=\"compact\"><li>one</li></dir>",
     "<ul data-fb-was=\"dir\" data-fb-compact=\"compact\"><li>one</li></ul>", "<dir\n compact="},
    {"block_align", "",
     "<p align=\"center\">p</p><div align=\"right\" style=\"color: red\">d</div>"
     "<h2 align=\"justify\">h</h2><blockquote align=\"right\"><p>q</p></blockquote>",
     "<p data-fb-align=\"center\" data-fb-hint=\"1\">p</p>\n"
     "<div style=\"color: red\" data-fb-align=\"right\" data-fb-hint=\"2\">d</div>\n"
     "<h2 data-fb-align=\"justify\" data-fb-hint=\"3\">h</h2>\n"
     "<blockquote data-fb-align=\"right\" data-fb-hint=\"4\">\n"
     "[data-fb-hint=\"1\"] { text-align: center; text-align: -webkit-center; }\n"
     "[data-fb-hint=\"2\"] { text-align: right; text-align: -webkit-right; }\n"
     "[data-fb-hint=\"3\"] { text-align: justify; }\n[data-fb-hint=\"4\"] { text-align: right; }",
     " align="},
    {"table_attributes", "",
     "<table summary=\"Prices\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\" width=\"80%\" "
     "align=\"center\"><caption align=\"bottom\">c</caption><tr><td>a</td>"
     "<td style=\"padding: 0\">b</td></tr></table>",
     "<table data-fb-align=\"center\" data-fb-width=\"80%\" data-fb-summary=\"Prices\" "
     "data-fb-border=\"0\" data-fb-cellspacing=\"0\" data-fb-cellpadding=\"4\" data-fb-hint=\"1\">\n"
     "<caption data-fb-align=\"bottom\" data-fb-hint=\"2\">\n"
     "<td data-fb-hint=\"3\">a</td>\n<td style=\"padding: 0\" data-fb-hint=\"3\">b</td>\n"
     "[data-fb-hint=\"1\"] { margin-left: auto; margin-right: auto; width: 80%; border-spacing: 0px; }\n"
     "[data-fb-hint=\"2\"] { caption-side: bottom; }\n[data-fb-hint=\"3\"] { padding: 4px; }",
     " summary\n cellpadding\n cellspacing\n border="},
    {"table_border", "", "<table border=\"3\"><tr><td>a</td></tr></table>",
     "<table border=\"1\" data-fb-border=\"3\" data-fb-hint=\"1\">\n"
     "[data-fb-hint=\"1\"] { border-width: 3px; }",
     " border=\"3\""},
    {"cell_attributes", "",
     "<table><tr valign=\"top\" align=\"left\" bgcolor=\"#eee\"><td nowrap=\"nowrap\" "
     "width=\"50\" height=\"20\" abbr=\"x\" scope=\"row\" align=\"right\" valign=\"bottom\" "
     "char=\".\">a</td><th width=\"10%\" axis=\"n\" abbr=\"b\">b</th></tr></table>",
     "<tr data-fb-align=\"left\" data-fb-valign=\"top\" data-fb-bgcolor=\"#eee\" data-fb-hint=\"1\">\n"
     "<th data-fb-axis=\"n\" data-fb-abbr=\"b\" data-fb-width=\"10%\" data-fb-hint=\"3\">b</th>\n"
     "[data-fb-hint=\"1\"] { text-align: left; text-align: -webkit-left; vertical-align: top; "
     "background-color: #eee; }\n"
     "[data-fb-hint=\"2\"] { text-align: right; text-align: -webkit-right; vertical-align: bottom; "
     "white-space: nowrap; width: 50px; height: 20px; }\n"
     "[data-fb-hint=\"3\"] { width: 10%; }",
     " nowrap=\n axis\n valign\n bgcolor"},
    {"col_width", "",
     "<table><colgroup width=\"60%\"><col width=\"20%\"/><col width=\"2*\"/></colgroup>"
     "<tr><td>a</td><td>b</td></tr></table>",
     "<colgroup data-fb-width=\"60%\" data-fb-hint=\"1\"><col data-fb-width=\"20%\" "
     "data-fb-hint=\"2\"/><col data-fb-width=\"2*\"/></colgroup>\n"
     "[data-fb-hint=\"1\"] { width: 60%; }\n[data-fb-hint=\"2\"] { width: 20%; }",
     " width="},
    {"colgroup_span_beside_its_columns", "",
     "<table><colgroup span=\"2\">\n<col span=\"1\" width=\"50%\"/><col span=\"1\"/></colgroup>"
     "<colgroup span=\"1\"/><col/><tr><td>a</td><td>b</td><td>c</td><td>d</td></tr></table>",
     "<colgroup data-fb-span=\"2\">\n<col span=\"1\" data-fb-width=\"50%\" data-fb-hint=\"1\"/>"
     "<col span=\"1\"/></colgroup><colgroup span=\"1\"/><colgroup><col/></colgroup><tr>",
     ""},
    {"img_presentation", "",
     "<p><img src=\"../images/cover.svg\" alt=\"left\" align=\"left\" border=\"0\" hspace=\"4\" "
     "vspace=\"2\"/><img src=\"../images/cover.svg\" alt=\"wide\" width=\"50%\" height=\"20\" "
     "align=\"middle\" border=\"2\"/></p>",
     "<img src=\"../images/cover.svg\" alt=\"left\" data-fb-align=\"left\" data-fb-border=\"0\" "
     "data-fb-hspace=\"4\" data-fb-vspace=\"2\" data-fb-hint=\"1\"/>\n"
     "<img src=\"../images/cover.svg\" alt=\"wide\" height=\"20\" data-fb-align=\"middle\" "
     "data-fb-width=\"50%\" data-fb-border=\"2\" data-fb-hint=\"2\"/>\n"
     "[data-fb-hint=\"1\"] { float: left; vertical-align: top; border-style: solid; border-width: 0px; "
     "margin-left: 4px; margin-right: 4px; margin-top: 2px; margin-bottom: 2px; }\n"
     "[data-fb-hint=\"2\"] { vertical-align: middle; vertical-align: -webkit-baseline-middle; "
     "width: 50%; border-style: solid; border-width: 2px; }",
     " align=\n hspace"},
    // Elements with the same hints share one rule, and an element's own
    // style stays as it was: it beat the attribute and beats the hint.
    {"hints_share_a_rule_and_own_style_stays", "",
     "<table><tr><td valign=\"top\">a</td><td valign=\"top\">b</td>"
     "<td valign=\"top\" style=\"vertical-align: bottom\">c</td></tr></table>",
     "<td data-fb-valign=\"top\" data-fb-hint=\"1\">a</td><td data-fb-valign=\"top\" "
     "data-fb-hint=\"1\">b</td><td style=\"vertical-align: bottom\" data-fb-valign=\"top\" "
     "data-fb-hint=\"1\">c</td>\n"
     "<head><style>\n@layer fb-hints {\n[data-fb-hint=\"1\"] { vertical-align: top; }\n}\n</style>",
     "[data-fb-hint=\"2\"]\n valign="},
    // Chromium's values: middle and center keep the image's middle on the
    // baseline (plain `middle` sat it 3 px higher), absmiddle is `middle`.
    {"img_align_as_browsers_draw_it", "",
     "<p><img src=\"../images/cover.svg\" alt=\"a\" align=\"center\"/><img "
     "src=\"../images/cover.svg\" alt=\"b\" align=\"absmiddle\"/><img src=\"../images/cover.svg\" "
     "alt=\"c\" align=\"right\"/><img src=\"../images/cover.svg\" alt=\"d\" align=\"absbottom\"/></p>",
     "[data-fb-hint=\"1\"] { vertical-align: middle; vertical-align: -webkit-baseline-middle; }\n"
     "[data-fb-hint=\"2\"] { vertical-align: middle; }\n"
     "[data-fb-hint=\"3\"] { float: right; vertical-align: top; }\n"
     "[data-fb-hint=\"4\"] { vertical-align: bottom; }",
     " align="},
    {"hr_thin_and_coloured", "", "<hr size=\"1\"/><hr size=\"5\" color=\"red\" noshade=\"noshade\"/>",
     "[data-fb-hint=\"1\"] { border-bottom-width: 0; }\n"
     "[data-fb-hint=\"2\"] { height: 3px; border-style: solid; border-color: red; "
     "background-color: red; }",
     " size=\n #808080"},
    // Gutenberg's books keep their rules in the head.
    {"style_element_rules_follow",
     "<style type=\"text/css\">\nbig { font-size: 130%; }\np &gt; a[name] { color: red }\n</style>\n",
     "<p><big>t</big><a name=\"n\">x</a></p>",
     "span[data-fb-was=\"big\"] { font-size: 130%; }\n"
     "p &gt; a[name], p &gt; a[data-fb-name] { color: red }",
     "big {"},
    {"br_clear", "", "<p>a<br clear=\"all\"/>b<br clear=\"none\"/>c</p>",
     "a<br data-fb-clear=\"all\" data-fb-hint=\"1\"/>b<br data-fb-clear=\"none\"/>c\n"
     "[data-fb-hint=\"1\"] { clear: both; }",
     " clear="},
    {"hr", "", "<hr align=\"left\" noshade=\"noshade\" size=\"2\" width=\"50%\"/>",
     // As Chromium draws it: size counts both borders, noshade is filled.
     "<hr data-fb-align=\"left\" data-fb-width=\"50%\" data-fb-noshade=\"noshade\" "
     "data-fb-size=\"2\" data-fb-hint=\"1\"/>\n"
     "[data-fb-hint=\"1\"] { margin-left: 0; margin-right: auto; width: 50%; border-style: solid; "
     "border-color: #808080; background-color: #808080; height: 0px; }",
     " noshade"},
    {"list_types", "",
     "<ul type=\"square\" compact=\"compact\"><li type=\"circle\">x</li></ul>"
     "<ol type=\"i\"><li>y</li></ol>",
     "<ul data-fb-type=\"square\" data-fb-compact=\"compact\" data-fb-hint=\"1\">"
     "<li data-fb-type=\"circle\" data-fb-hint=\"2\">x</li></ul><ol type=\"i\"><li>y</li></ol>\n"
     "[data-fb-hint=\"1\"] { list-style-type: square; }\n"
     "[data-fb-hint=\"2\"] { list-style-type: circle; }",
     " compact"},
    {"a_name", "", "<p><a name=\"n1\"></a>target</p><p><a href=\"#n1\">to n1</a></p>",
     "<a id=\"n1\" data-fb-name=\"n1\"></a>target", " name="},
    {"a_name_beside_another_id", "",
     "<p><a id=\"own\" name=\"alias\"/>t</p><p><a href=\"#alias\">x</a> <a href=\"#own\">y</a></p>",
     "<a id=\"own\" data-fb-name=\"alias\"><span id=\"alias\"></span></a>t", " name="},
    {"a_name_matching_its_id", "", "<p><a id=\"same\" name=\"same\">t</a></p>",
     "<a id=\"same\" data-fb-name=\"same\">t</a>", " name="},
    {"a_name_clashing_with_another_id", "",
     "<p id=\"dup\">p</p><p><a name=\"dup\">a</a> <a href=\"#dup\">x</a></p>",
     "<a data-fb-name=\"dup\">a</a>", " name="},
    {"img_name", "", "<p><img src=\"../images/cover.svg\" alt=\"n\" name=\"pic\"/></p>",
     "<img src=\"../images/cover.svg\" alt=\"n\" id=\"pic\" data-fb-name=\"pic\"/>", " name="},
    {"svg_and_mathml_untouched", "",
     "<div><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"10\" "
     "viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\"/></svg></div>",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"10\"", ""},
    {"obsolete_head_and_link_attributes",
     "<link rel=\"next\" href=\"c2.xhtml\" charset=\"utf-8\" "
     "rev=\"prev\"/>\n<meta name=\"author\" scheme=\"x\" content=\"Ann\"/>\n",
     "<p><a href=\"c2.xhtml\" charset=\"utf-8\" rev=\"x\">next</a></p>",
     "<link rel=\"next\" href=\"c2.xhtml\" data-fb-charset=\"utf-8\" data-fb-rev=\"prev\"/>\n"
     "<meta name=\"author\" content=\"Ann\" data-fb-scheme=\"x\"/>\n"
     "<a href=\"c2.xhtml\" data-fb-charset=\"utf-8\" data-fb-rev=\"x\">next</a>",
     " charset=\"utf-8\"\n rev=\n scheme="},
    {"html_version_and_head_profile", "", "",
     "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" "
     "data-fb-version=\"-//W3C//DTD XHTML 1.1//EN\">\n<head data-fb-profile=\"http://example.org/p\">",
     " version=\"-//\n profile",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
     "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\" version=\"-//W3C//DTD XHTML 1.1//EN\" "
     "xml:lang=\"en\">\n<head profile=\"http://example.org/p\">\n<title>Row</title>\n</head>\n"
     "<body><p id=\"s1\">v</p></body>\n</html>\n"},
    {"latin1_encoding", "", "",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<p id=\"s1\">\xC3\xA9t\xC3\xA9 "
     "\xC2\xBB</p>",
     "iso-8859-1",
     "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
     "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"fr\">\n<head>\n"
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"/>\n"
     "<title>Row</title>\n</head>\n<body><p id=\"s1\">\xE9t\xE9 \xBB</p></body>\n</html>\n"},
    {"no_doctype_no_namespace", "", "",
     "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<p id=\"s1\">A – «B»</p>", "&ndash;",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html>\n<head><title>Row</title></head>\n"
     "<body><p id=\"s1\">A &ndash; &laquo;B&raquo;</p></body>\n</html>\n"},
    {"doctype_declaring_entities", "", "", "<!DOCTYPE html>\n<p id=\"s1\">By Ann Author!</p>",
     "ENTITY\n&who;",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
     "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\" [\n<!ENTITY who \"Ann Author\">\n]>\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head><title>Row</title></head>\n"
     "<body><p id=\"s1\">By &who;!</p></body>\n</html>\n"},
    {"empty_title", "", "", "<head><title>empty_title</title></head>", "<title></title>",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
     "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
     "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head><title></title></head>\n"
     "<body><p id=\"s1\">t</p></body>\n</html>\n"},
};

// Wraps a row's head and body in an XHTML 1.1 page with a UTF-8 Content-Type meta, a "Row" title
// and an h1 with id s1 ahead of the body. Rows that need their own prologue, encoding or DOCTYPE
// set document instead.
std::string DocumentOf(const RewriteRow& row) {
    if (row.document) return row.document;
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
               "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
               "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n<head>\n"
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
               "<title>Row</title>\n") +
           row.head + "</head>\n<body>\n<h1 id=\"s1\">Row</h1>\n" + row.body +
           "\n</body>\n</html>\n";
}

// Splits on '\n' and skips empty lines. "a\n\nb" gives {"a", "b"}, and "" gives no pieces at all.
std::vector<std::string> Lines(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Looks a row up by name for the tests that reuse row documents outside the parameterised suite.
// An unknown name throws, so a misspelt row fails loudly instead of yielding an empty book.
const RewriteRow& Row(const char* name) {
    for (const auto& row : kRows)
        if (std::string(row.name) == name) return row;
    throw std::logic_error(name);
}

// Matches by name, not address, so it works on the copy of the row that GetParam hands back. When
// no name matches it returns 0.
std::size_t RowIndex(const RewriteRow& row) {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (std::string(kRows[i].name) == row.name) return i;
    return 0;
}

// What a reader is shown and follows, read by libxml2's HTML parser, which
// knows HTML's entities whether or not a DTD declares them.
struct Seen {
    // Whitespace runs collapse to one space so that reformatting between tags does not count as a
    // change. A no-break space is not among the collapsed characters, so it must survive as such.
    std::string text;
    // Both lists keep document order, so reordering, dropping or duplicating a link or alt text
    // shows up in the comparison.
    std::vector<std::string> links, alts;
    // Sets, because only presence is checked. names holds only a and img name attributes, the two
    // that can act as link targets here.
    std::set<std::string> ids, names;
};

// Visits node and all its following siblings, descending into each element's children. Text goes
// into seen.text, and attributes are sorted into links, alts, ids and names. Comments and
// processing instructions add nothing.
void Walk(xmlNode* node, Seen& seen) {
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            for (const char* c = reinterpret_cast<const char*>(n->content); c && *c; ++c) {
                // Only these four ASCII characters count as space. For example, the text nodes "a
                // \n\t" and " b" give "a b", and leading space before any text is dropped.
                const bool space = *c == ' ' || *c == '\n' || *c == '\t' || *c == '\r';
                if (!space)
                    seen.text += *c;
                else if (!seen.text.empty() && seen.text.back() != ' ')
                    seen.text += ' ';
            }
        } else if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttr* a = n->properties; a; a = a->next) {
                // Reads the attribute's value with entity references resolved, so
                // alt="caf&eacute;" and alt="café" compare equal. The copy is freed as soon as it
                // has been turned into a std::string.
                xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
                const std::string name = reinterpret_cast<const char*>(a->name);
                const std::string value = v ? reinterpret_cast<const char*>(v) : "";
                xmlFree(v);
                if (name == "href" || name == "src" || name == "xlink:href")
                    seen.links.push_back(value);
                else if (name == "alt")
                    seen.alts.push_back(value);
                else if (name == "id")
                    seen.ids.insert(value);
                else if (name == "name" && (xmlStrEqual(n->name, BAD_CAST "a") ||
                                            xmlStrEqual(n->name, BAD_CAST "img")))
                    seen.names.insert(value);
            }
            // Recursion depth follows the nesting of the document. The row documents nest only a
            // few levels.
            Walk(n->children, seen);
        }
    }
}

// Parses a document the way a reader would and collects what it shows. The same function reads
// both input and output, so differences in parser behaviour cancel out.
Seen SeenIn(const std::string& document) {
    // The HTML parser does not read a DOCTYPE's own entity declarations;
    // libxml2's XML parser does, and such a test document needs no other.
    const bool ownEntities = document.find("<!ENTITY") != std::string::npos;
    // XML_PARSE_NOENT substitutes the declared entities into the text, so "&who;" reads as "Ann
    // Author" on both sides of the doctype_declaring_entities row.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        ownEntities
            ? xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                            XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR)
            : htmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                             HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
        xmlFreeDoc);
    Seen seen;
    // A document neither parser could read yields an empty Seen. The well-formedness check runs
    // separately on the output.
    if (!doc) return seen;
    // This first walk covers head and body, so ids, links and names in the head (a link element's
    // href, for instance) are still compared.
    Walk(xmlDocGetRootElement(doc.get()), seen);
    // The text a reader shows is the body's (an empty <title> gains the book's).
    seen.text.clear();
    // Only direct children of the root are searched for body. Should there be more than one, the
    // text of the last one is kept.
    for (xmlNode* n = xmlDocGetRootElement(doc.get())->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "body")) {
            Seen body;
            Walk(n, body);
            seen.text = body.text;
        }
    return seen;
}

// Gives back libxml2's first complaint when `document` is not well-formed
// XML with namespaces; no DTD is read, so an undeclared entity is one.
std::string NotWellFormed(const std::string& document) {
    // Holds only the first error. Later complaints are usually knock-on effects of it.
    std::string first;
    // The handler is global libxml2 state, and the lambda captures nothing so it can convert to
    // the C function pointer libxml2 expects. Warnings fall below XML_ERR_ERROR and are ignored.
    xmlSetStructuredErrorFunc(&first, [](void* into, xmlErrorPtr e) {
        auto* s = static_cast<std::string*>(into);
        if (s->empty() && e && e->level >= XML_ERR_ERROR)
            *s = "line " + std::to_string(e->line) + ": " + (e->message ? e->message : "");
    });
    // Without XML_PARSE_NOENT or DTD loading, a named entity such as &mdash; that the document
    // does not declare itself is reported as an error. That is what makes an EPUB 3 reader's XML
    // parser reject it.
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr,
                                  nullptr, XML_PARSE_NONET);
    // Removing the handler here keeps later parses, including SeenIn's, from writing into a string
    // that no longer exists.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // An empty result means well-formed, so a failed parse with no captured message still has to
    // return something non-empty.
    if (!doc) return first.empty() ? "not read" : first;
    xmlFreeDoc(doc);
    return first;
}

// Every row shares one joined book and one epubcheck report, built once per suite and held in
// static pointers. Each parameterised test then picks out its own book's folder and messages.
class Epub2Rewrite : public ::testing::TestWithParam<RewriteRow> {
  public:
    // One join of every row's book after an EPUB 3 book, one epubcheck run.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        // The output flag comes first and the modern EPUB 3 book second, so the modern book
        // becomes book01 and row i becomes book i+2.
        std::vector<std::string> args{"--output=" + dir_->File("joined.epub")};
        args.push_back(dir_->File("modern.epub"));
        EpubBuilder::Sample().Write(args.back());
        for (const auto& row : kRows) {
            EpubBuilder::BookRecipe spec;
            spec.version = 2;
            spec.title = row.name;
            EpubBuilder book = EpubBuilder::Sample(spec);
            book.Put("OEBPS/text/c1.xhtml", DocumentOf(row));
            args.push_back(dir_->File(std::string(row.name) + ".epub"));
            book.Write(args.back());
        }
        join_ = new JoinRun(RunJoin(args));
        // substr(9) strips the nine characters of "--output=" to get the joined file's path.
        // epubcheck runs only after a successful join, so report_ stays null when the join fails.
        if (join_->status == 0) report_ = new EpubcheckReport(RunEpubcheck(args[0].substr(9)));
    }
    // Frees the report and the join before the scratch directory that holds their files. The
    // pointers are reset so nothing is left pointing at freed state.
    static void TearDownTestSuite() {
        delete report_;
        delete join_;
        delete dir_;
        report_ = nullptr;
        join_ = nullptr;
        dir_ = nullptr;
    }

  protected:
    static ScratchDir* dir_;
    static JoinRun* join_;
    static EpubcheckReport* report_;
};

ScratchDir* Epub2Rewrite::dir_ = nullptr;
JoinRun* Epub2Rewrite::join_ = nullptr;
EpubcheckReport* Epub2Rewrite::report_ = nullptr;

TEST_P(Epub2Rewrite, GivesAValidDocumentThatShowsTheSame) {
    const RewriteRow& row = GetParam();
    ASSERT_EQ(join_->status, 0) << join_->LastErrLine();
    // A null report or a negative error count means epubcheck gave no usable result, which is
    // distinct from a clean run with zero errors.
    ASSERT_TRUE(report_ && report_->errors >= 0) << "epubcheck did not run";
    char folder[16];
    // For example, row 0 ("entities_in_text") gives "book02/". The 16-byte buffer holds "book"
    // plus the two or more digits and the slash.
    std::snprintf(folder, sizeof folder, "book%02zu/", RowIndex(row) + 2);
    const std::string entry = std::string(folder) + "OEBPS/text/c1.xhtml";

    // epubcheck names the document in every message about it.
    std::istringstream lines(report_->output);
    // Any epubcheck line that mentions this book's folder fails this row only. The leading slash
    // keeps "book02/" from also matching a longer folder name ending in the same characters.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.find(std::string("/") + folder), std::string::npos) << line;
    // The join's own warnings name the input file, so a warning about this row's book fails the
    // row even when epubcheck is satisfied.
    for (const auto& line : join_->errLines)
        EXPECT_EQ(line.find(std::string(row.name) + ".epub"), std::string::npos) << line;

    const std::string input = DocumentOf(row);
    const std::string output = ZipView(dir_->File("joined.epub")).Read(entry);
    // The document's own well-formedness is checked apart from epubcheck, and the failure prints
    // the whole output to help debugging.
    EXPECT_EQ(NotWellFormed(output), "") << output;
    for (const auto& piece : Lines(row.expected))
        EXPECT_NE(output.find(piece), std::string::npos) << "missing: " << piece << "\n" << output;
    for (const auto& piece : Lines(row.absent))
        EXPECT_EQ(output.find(piece), std::string::npos) << "still there: " << piece << "\n"
                                                         << output;

    // The input is read as the EPUB 2 author wrote it, the output as the join wrote it. Text,
    // links and alt texts must match exactly.
    const Seen before = SeenIn(input), after = SeenIn(output);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.alts, before.alts);
    for (const auto& id : before.ids) EXPECT_TRUE(after.ids.count(id)) << "lost id " << id;
    // An id may be new only when it carries over an old a or img name, as the span with id "alias"
    // does in a_name_beside_another_id.
    for (const auto& id : after.ids)
        EXPECT_TRUE(before.ids.count(id) || before.names.count(id)) << "made-up id " << id;
    // A name that clashes with no id becomes one, so links to it still lead somewhere.
    for (const auto& name : before.names) EXPECT_TRUE(after.ids.count(name)) << "no id " << name;
}

// The name generator turns each row's name into the test name, so a failure reads as
// Rows/Epub2Rewrite.GivesAValidDocumentThatShowsTheSame/big.
INSTANTIATE_TEST_SUITE_P(Rows, Epub2Rewrite, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test here gets a fresh scratch directory and builds its own small join, so these tests
// share no state with the Epub2Rewrite suite.
class Epub2Carried : public ::testing::Test {
  protected:
    ScratchDir dir;

    // An empty c1 or c2 leaves the sample book's own document at that path. The returned path is
    // what RunJoin is given.
    std::string book(const std::string& name, const std::string& c1, const std::string& c2) {
        EpubBuilder::BookRecipe spec;
        spec.version = 2;
        EpubBuilder b = EpubBuilder::Sample(spec);
        if (!c1.empty()) b.Put("OEBPS/text/c1.xhtml", c1);
        if (!c2.empty()) b.Put("OEBPS/text/c2.xhtml", c2);
        const std::string path = dir.File(name);
        b.Write(path);
        return path;
    }
    // The EPUB 3 book goes first in each join. Its presence is what switches the EPUB 2 book's
    // documents to being upgraded.
    std::string modern() {
        const std::string path = dir.File("modern.epub");
        EpubBuilder::Sample().Write(path);
        return path;
    }
};

// What has no EPUB 3 form is kept as it was; the book still joins and one
// warning per book names all of it.
TEST_F(Epub2Carried, WhatHasNoCurrentFormIsKeptAndNamedOnceForTheBook) {
    // RewriteRow is reused only to get DocumentOf's wrapping. The name and checks stay empty
    // because this row never enters kRows.
    RewriteRow one{"", "", "<table frame=\"box\" rules=\"all\"><tr><td>x</td></tr></table>", "",
                   ""};
    RewriteRow two{"", "", "<p>y</p>", "", ""};
    std::string c2 = DocumentOf(two);
    // Six is the length of "<body>", so the tag is replaced whole with one that carries the link
    // attribute.
    c2.replace(c2.find("<body>"), 6, "<body link=\"red\">");
    const auto old = book("old.epub", DocumentOf(one), c2);
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, modern(), old});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    std::vector<std::string> about;
    for (const auto& line : run.errLines)
        if (line.find("old.epub") != std::string::npos) about.push_back(line);
    // Exactly one stderr line may name old.epub, even though two of its documents hold three
    // attributes between them.
    ASSERT_EQ(about.size(), 1u) << ::testing::PrintToString(run.errLines);
    // Each kept attribute is named as element@attribute in that single line.
    for (const char* what : {"table@frame", "table@rules", "body@link"})
        EXPECT_NE(about[0].find(what), std::string::npos) << about[0];
    const std::string c1 = ZipView(out).Read("book02/OEBPS/text/c1.xhtml");
    // The attributes are matched verbatim and in their original order, which shows the table
    // element itself was not rewritten.
    EXPECT_NE(c1.find("<table frame=\"box\" rules=\"all\">"), std::string::npos) << c1;
    EXPECT_EQ(NotWellFormed(c1), "");
}

// A document that is not XML even in its own book is mended as far as its
// entities go, and carried; the join does not fail for it.
TEST_F(Epub2Carried, ADocumentThatIsNotWellFormedIsCarriedWithAWarning) {
    // The unclosed b makes this non-XML whatever the DTD says, and &mdash; is undeclared as well,
    // since there is no DOCTYPE.
    const std::string broken =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>B</title></head><body><p>one &mdash; <b>two</p></body></html>\n";
    const auto old = book("broken.epub", broken, "");
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, modern(), old});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    std::vector<std::string> about;
    for (const auto& line : run.errLines)
        if (line.find("broken.epub") != std::string::npos) about.push_back(line);
    ASSERT_EQ(about.size(), 1u) << ::testing::PrintToString(run.errLines);
    // The warning names the document's path inside the book, not just the book.
    EXPECT_NE(about[0].find("OEBPS/text/c1.xhtml"), std::string::npos) << about[0];
    const std::string c1 = ZipView(out).Read("book02/OEBPS/text/c1.xhtml");
    // The entity has become its character while the broken nesting stays as written, so the
    // document is carried instead of rebuilt.
    EXPECT_NE(c1.find("<p>one — <b>two</p>"), std::string::npos) << c1;
    // The book's other document is upgraded as usual.
    EXPECT_NE(ZipView(out).Read("book02/OEBPS/text/c2.xhtml").find("<!DOCTYPE html>"),
              std::string::npos);
}

// Without an EPUB 3 book nothing is upgraded: every entry keeps its stored bytes.
TEST_F(Epub2Carried, AnEpub2OnlyJoinKeepsEveryDocumentByteForByte) {
    // Two EPUB 2 books and no EPUB 3 book; a and b become book01 and book02.
    const auto a =
        book("a.epub", DocumentOf(Row("entities_in_text")), DocumentOf(Row("table_attributes")));
    const auto b = book("b.epub", DocumentOf(Row("font")), DocumentOf(Row("latin1_encoding")));
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, a, b}).status, 0);
    ZipView z(out);
    // No nav.xhtml appears, which shows the output remained an EPUB 2 book.
    EXPECT_FALSE(z.Has("nav.xhtml"));
    for (const auto& [folder, path] : {std::pair{"book01/", a}, {"book02/", b}}) {
        ZipView in(path);
        for (const auto& name : in.Names()) {
            // The mimetype, the META-INF files and the package document are skipped. rfind with
            // position 0 tests only for the prefix.
            if (name == "mimetype" || name.rfind("META-INF/", 0) == 0 ||
                name == "OEBPS/content.opf")
                continue;
            // Raw compares the stored bytes, so even a change in compression or line endings would
            // fail here.
            EXPECT_TRUE(z.Raw(folder + name).bytes == in.Raw(name).bytes) << folder + name;
        }
    }
}

// Hostile documents: a DOCTYPE's own entity referenced a million times grows
// the document by a bounded amount, and nesting no book has is carried, not
// followed, and reported.
TEST(Epub2HostileDocument, OwnEntitiesExpandWithinABudget) {
    // A 1000-byte entity referenced 100000 times would expand to 100,000,000 bytes. The check
    // below lets the text grow by less than 2 MiB.
    std::string doc =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE html [<!ENTITY a \"" + std::string(1000, 'x') +
        "\">]>\n<html "
        "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body><p>";
    for (int i = 0; i < 100000; ++i) doc += "&a;";
    doc += "</p></body></html>";
    const auto upgraded = epubmerge::UpgradeEpub2Document(doc);
    EXPECT_LT(upgraded.text.size(), doc.size() + 2 * 1024 * 1024);
    // References past the budget would stay undeclared: the document parsed,
    // so it is carried with its DOCTYPE instead, and the engine says so.
    EXPECT_NE(upgraded.notUpgraded, "");
    EXPECT_EQ(upgraded.notWellFormed, "");
    // The carried text is byte for byte the input, DOCTYPE and entity references included.
    EXPECT_EQ(upgraded.text, doc);
}

TEST(Epub2HostileDocument, NestingNoBookHasIsCarriedAndReported) {
    // 200000 opening divs closed by 200000 span end tags: deep nesting that is also mismatched, so
    // not well-formed.
    std::string doc = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    for (int i = 0; i < 200000; ++i) doc += "<div>";
    for (int i = 0; i < 200000; ++i) doc += "</span>";
    const auto upgraded = epubmerge::UpgradeEpub2Document(doc);
    EXPECT_NE(upgraded.notWellFormed, "");
    // An equal size shows the document was carried as it came, with nothing expanded or added.
    EXPECT_EQ(upgraded.text.size(), doc.size());
}

}  // namespace
