// The upgrade's oracle over documents no one wrote by hand: the corpus's
// EPUB 2 documents, each mutated with a fixed seed in ways that keep it
// well-formed (HTML entities, presentational elements and attributes of the
// rewrite table, HTML 4 targets, metas standing in text, a DOCTYPE that
// declares entities of any XML Name) and upgraded. Every one must pass
// DocumentOracle's UpgradeProblem.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>

#include "DocumentOracle.h"
#include "Epub2Document.h"
#include "MergeTestSupport.h"
#include "XmlCheck.h"

namespace {

// Well-formed XHTML documents of the corpus's EPUB 2 books, small enough
// that a few hundred upgrades stay within seconds.
std::vector<std::string> CorpusDocuments() {
    // Corpus books are found by the "_epub2.epub" suffix, and every XHTML or HTML entry of each
    // one is a candidate document.
    std::vector<std::string> books, documents;
    for (const auto& e : std::filesystem::directory_iterator(EPUBMERGE_CORPUS_DIR))
        if (e.path().filename().string().ends_with("_epub2.epub")) books.push_back(e.path());
    // Sorting fixes the order of the documents whatever order the directory gives, so that a seed
    // always maps to the same document from run to run.
    std::sort(books.begin(), books.end());
    for (const auto& book : books) {
        ZipView zip(book);
        for (const auto& name : zip.Names()) {
            if (!name.ends_with(".xhtml") && !name.ends_with(".html") && !name.ends_with(".htm"))
                continue;
            std::string text = zip.Read(name);
            // Documents over 48 KiB (49,152 bytes) are skipped, and so are those without "<body",
            // because Mutator::Places searches from "<body" onward.
            if (text.size() > 48 * 1024 || text.find("<body") == std::string::npos) continue;
            // Only documents that are already well-formed are kept, so any later failure of
            // well-formedness comes from a mutation and not from the book.
            if (epubmerge::XmlWellFormednessError(text).empty()) documents.push_back(text);
        }
    }
    return documents;
}

// These are named entities beyond XML's five predefined ones; whether a document holding one stays
// well-formed depends on its DOCTYPE.
const char* const kEntities[] = {"nbsp",  "eacute", "mdash", "hellip", "ldquo",
                                 "rdquo", "copy",   "euro",  "Omega",  "laquo",
                                 "raquo", "frac12", "thorn", "szlig",  "lsaquo"};

// Fragments of the rewrite table; `#` stands for a number unique in the document.
const char* const kFragments[] = {
    "<big>big</big>",
    "<tt class=\"k\">tt</tt>",
    "<center>centred</center>",
    "<font face=\"Georgia\" color=\"#800\" size=\"+1\">font &eacute;</font>",
    "<strike>struck</strike>",
    "<acronym title=\"W&eacute;b\">WWW</acronym>",
    "<nobr>no break</nobr>",
    "<blink>blink</blink>",
    "<basefont size=\"3\"/>",
    "<a name=\"zz-name-#\">named</a> <a href=\"#zz-name-#\">to it</a>",
    "<a name=\"caf&eacute;-#\"></a><a href=\"#caf&eacute;-#\">accented</a>",
    "<a id=\"zz-own-#\" name=\"zz-alias-#\">both</a><a href=\"#zz-alias-#\">x</a>",
    "<img src=\"../images/i.png\" alt=\"caf&eacute;\" align=\"left\" border=\"2\" "
    "hspace=\"3\" width=\"50%\" name=\"zz-img-#\"/>",
    "<br clear=\"all\"/>",
    "<hr align=\"center\" noshade=\"noshade\" size=\"2\" width=\"50%\"/>",
    "<table border=\"3\" cellpadding=\"4\" cellspacing=\"2\" align=\"center\" summary=\"s\">"
    "<col width=\"20%\"/><col width=\"2*\"/><tr valign=\"top\" bgcolor=\"#eee\"><td "
    "nowrap=\"nowrap\" abbr=\"a\" align=\"right\">cell</td><th width=\"10\">h</th></tr></table>",
    "<ul type=\"square\" compact=\"compact\"><li type=\"circle\">item</li></ul>",
    "<dl><dt>term</dt></dl>",
    "text<meta http-equiv=\"Content-Style-Type\" content=\"text/css\"/>joined",
    "\n<meta http-equiv=\"Content-Script-Type\" content=\"text/javascript\"/>\n",
    "<span style=\"color:&nbsp;red\" title=\"&laquo;t&raquo;\">styled</span>",
    "<span lang=\"en\" xml:lang=\"fr\">lang</span>",
    "<p align=\"justify\">para</p>",
    "<![CDATA[ a <b> & c ]]>",
    "<!-- <big> &eacute; -->",
    "<div><center><span><big><font size=\"2\"><tt><a name=\"zz-deep-#\">deep</a></tt></font>"
    "</big></span></center></div><a href=\"#zz-deep-#\">up</a>",
    "<dir><li><dl><dt>t</dt><dd><table><col/><tr><td align=\"center\"><strike>s</strike>"
    "</td></tr></table></dd><dt>last</dt></dl></li></dir>",
};

// One mutation run over a single document. `random` is seeded per document, so the same seed
// always makes the same edits. `doc` is edited in place by every method. `serial` numbers each
// inserted fragment.
struct Mutator {
    std::mt19937 random;
    std::string doc;
    int serial = 0;

    // Returns a uniform index in [0, n-1]. Every caller passes a nonzero n: an array size, a place
    // count that is never empty, or the constants 6 and 5.
    std::size_t Pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    }

    // Where new content may go: just past a start tag of the body's text.
    std::vector<std::size_t> Places() {
        // Matches a start tag of the listed text elements, with or without attributes. An
        // empty-element tag such as "<p/>" is filtered out below.
        static const std::regex kStart("<(p|div|span|h[1-6]|li|td|em|i|b|blockquote)(\\s[^<>]*)?>");
        std::vector<std::size_t> places;
        const std::size_t body = doc.find("<body");
        // The search begins at "<body", so nothing is ever inserted into the head, for example
        // inside <title>.
        for (std::sregex_iterator it(doc.begin() + static_cast<long>(body), doc.end(), kStart), end;
             it != end; ++it)
            if (it->str().back() == '>' && it->str()[it->length() - 2] != '/')
                places.push_back(body + static_cast<std::size_t>(it->position()) +
                                 static_cast<std::size_t>(it->length()));
        // When the body has no matching start tag, the only place left is just past the body start
        // tag's '>'.
        if (places.empty()) places.push_back(doc.find('>', body) + 1);
        return places;
    }

    // Places is recomputed on every call, because each earlier insertion shifts the offsets that
    // follow it.
    void Insert(const std::string& what) {
        const auto places = Places();
        doc.insert(places[Pick(places.size())], what);
    }

    void Fragment() {
        // Every '#' gets the same serial. With serial 3, "zz-name-#" becomes "zz-name-3" in both
        // the name and the href, so the link still reaches its target and repeated fragments keep
        // their ids unique.
        std::string f = kFragments[Pick(std::size(kFragments))];
        for (std::size_t at; (at = f.find('#')) != std::string::npos;)
            f.replace(at, 1, std::to_string(serial));
        ++serial;
        Insert(f);
    }

    void Entity() { Insert(std::string("&") + kEntities[Pick(std::size(kEntities))] + ";"); }

    // A DOCTYPE of XHTML 1.1 declaring entities of names with punctuation.
    void DoctypeWithEntities() {
        // This runs at most once per document, and not at all when the document already declares
        // entities, so no entity is ever declared twice.
        if (doc.find("<!ENTITY") != std::string::npos) return;
        const std::string doctype =
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
            "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\" [\n<!ENTITY author-name \"Jo "
            "March\">\n<!ENTITY ch.1 'One \"quoted\"'>\n<!ENTITY _under_score \"u\">\n]>";
        const std::size_t old = doc.find("<!DOCTYPE");
        const std::size_t html = doc.find("<html");
        // An existing DOCTYPE before <html> is replaced up to its first '>'. Otherwise the new one
        // goes in just before <html>.
        if (old != std::string::npos && old < html)
            doc.replace(old, doc.find('>', old) + 1 - old, doctype);
        else
            doc.insert(html, doctype + "\n");
        // Each declared entity is used once in text, and "ch.1" is also used in an attribute
        // value; its replacement holds double quotes.
        for (int i = 0; i < 3; ++i)
            Insert(std::string("&") +
                   (i == 0   ? "author-name"
                    : i == 1 ? "ch.1"
                             : "_under_score") +
                   ";");
        Insert("<span title=\"&ch.1;\">t</span>");
    }

    // An attribute of the table on a start tag that does not have it yet.
    void Attribute() {
        static const char* const kAttributes[] = {" align=\"center\"", " bgcolor=\"#fff\"",
                                                  " title=\"&eacute;t&eacute;\""};
        const auto places = Places();
        // A place lies just past a start tag, so stepping back one gives that tag's '>', and
        // rfind('<') gives its start.
        const std::size_t end = places[Pick(places.size())] - 1;  // the start tag's '>'
        const std::size_t start = doc.rfind('<', end);
        const std::string attribute = kAttributes[Pick(std::size(kAttributes))];
        // The name is cut from after the leading space up to '='. For " align=\"center\"" that is
        // substr(1, 5), which is "align".
        const std::string name = attribute.substr(1, attribute.find('=') - 1);
        // A tag that already carries the attribute is left alone, since a repeated attribute would
        // make the document not well-formed.
        if (doc.substr(start, end - start).find(" " + name + "=") != std::string::npos) return;
        // For an empty-element tag the attribute goes before its "/>".
        doc.insert(end - (doc[end - 1] == '/' ? 1 : 0), attribute);
    }
};

TEST(Epub2Property, MutatedCorpusDocumentsKeepWhatAReaderSees) {
    const std::vector<std::string> corpus = CorpusDocuments();
    // Fewer than 20 documents means the corpus was not found or not read.
    ASSERT_GE(corpus.size(), 20u) << "the corpus's EPUB 2 documents are missing";
    constexpr int kDocuments = 300;
    int judged = 0;
    for (int seed = 1; seed <= kDocuments; ++seed) {
        Mutator m{std::mt19937(static_cast<unsigned>(seed)),
                  corpus[static_cast<std::size_t>(seed * 7919) % corpus.size()]};
        // Each document gets between 1 and 6 mutations.
        const std::size_t mutations = 1 + m.Pick(6);
        for (std::size_t i = 0; i < mutations; ++i) {
            // Pick(5) gives 0 to 4, and both 3 and 4 fall to the default case, so fragments are
            // twice as likely as each of the other mutations.
            switch (m.Pick(5)) {
                case 0:
                    m.Entity();
                    break;
                case 1:
                    m.DoctypeWithEntities();
                    break;
                case 2:
                    m.Attribute();
                    break;
                default:
                    m.Fragment();
                    break;
            }
        }
        // The mutations keep the document well-formed; one that does not
        // (an entity in a document without DOCTYPE) is not judged.
        if (!epubmerge::XmlWellFormednessError(m.doc).empty()) continue;
        ++judged;
        // The title holds "]]>" and "&", so wherever the upgrade writes the title, it is exercised
        // with characters that matter to markup.
        const auto upgraded = epubmerge::UpgradeEpub2Document(m.doc, "Book ]]> & Title");
        // An empty notUpgraded means the rewrite itself produced the text, not a fallback.
        EXPECT_EQ(upgraded.notUpgraded, "") << "seed " << seed;
        EXPECT_EQ(upgraded.notWellFormed, "") << "seed " << seed;
        const std::string problem = oracle::UpgradeProblem(m.doc, upgraded.text);
        EXPECT_EQ(problem, "") << "seed " << seed << "\n--- input\n"
                               << m.doc << "\n--- output\n"
                               << upgraded.text;
        // After the first document the oracle rejects, and once more than five have been judged,
        // the loop stops so the log holds one full input and output.
        if (!problem.empty() && ::testing::Test::HasFailure() && judged > 5) break;
    }
    // At least 225 of the 300 mutated documents must reach judgement, or the mutations themselves
    // are failing most of the time.
    EXPECT_GE(judged, kDocuments * 3 / 4) << "too few mutated documents were well-formed";
}

}  // namespace
