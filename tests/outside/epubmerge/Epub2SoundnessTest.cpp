// The EPUB 2 upgrade never makes a document worse: each row is a document
// that once came out broken or changed in what a reader sees, judged by the
// oracle (DocumentOracle.h: well-formed with namespaces, the same text, ids
// and link targets as the input) and by what the row's fault was.
#include <gtest/gtest.h>

#include <sstream>

#include "DocumentOracle.h"
#include "Epub2Document.h"
#include "EpubBuilder.h"
#include "MergeTestSupport.h"
#include "XmlCheck.h"

namespace {

// The DOCTYPE is left without its closing '>', so a row can add an internal subset before closing
// it, or just ">".
const std::string kXhtml11 =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"";
const std::string kHtml = "<html xmlns=\"http://www.w3.org/1999/xhtml\">";

// Builds an XML declaration, the given DOCTYPE line, and an XHTML root whose head holds only the
// title. An empty doctype leaves a blank line in its place.
std::string Document(const std::string& doctype, const std::string& body,
                     const std::string& title = "T") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + doctype + "\n" + kHtml +
           "<head><title>" + title + "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

// A case for the upgrade. The output must pass the oracle, hold every expected piece and hold none
// of the absent ones.
struct SoundRow {
    const char* name;
    std::string input;
    std::string expected;    // pieces the output holds, separated by '\n'
    std::string absent;      // pieces it must not hold, separated by '\n'
    std::string title = "";  // the book's title
    // The document whose content the output must show, where the input's
    // bytes are read differently by libxml2 than XML says (a BOM's encoding).
    std::string reference = "";
};

// GoogleTest calls this to print a row, so failure messages show the row's name instead of its
// long strings.
void PrintTo(const SoundRow& row, std::ostream* os) { *os << row.name; }

// Empty lines are dropped, so an empty `absent` checks nothing.
std::vector<std::string> Pieces(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, '\n');)
        if (!line.empty()) out.push_back(line);
    return out;
}

// 46 characters, over the 32 its name mentions.
const std::string kLongName = "averyveryverylongentitynamelongerthanthirtytwo";

// In the first row the replaced DOCTYPE takes its entity declarations with it, so the uses must
// come out expanded, both in text and in the title attribute. The BOM row judges against
// `reference`, its text without the BOM. Both "meta" rows expect the text on either side of a
// removed meta to keep its line breaks.
const SoundRow kSoundRows[] = {
    {"entity_names_with_punctuation_and_length",
     Document(kXhtml11 +
                  " [\n<!ENTITY author-name \"Jo March\">\n<!ENTITY ch.1 \"One\">\n"
                  "<!ENTITY _x \"under\">\n<!ENTITY " +
                  kLongName + " \"long\">\n]>",
              "<p id=\"p1\" title=\"&author-name;\">By &author-name;, &ch.1;, &_x;, &" + kLongName +
                  ";</p>"),
     "<!DOCTYPE html>\nBy Jo March, One, under, long\ntitle=\"Jo March\"", "&author-name;\nENTITY"},
    {"attribute_list_defaults_keep_the_doctype",
     Document(kXhtml11 +
                  " [\n<!ATTLIST html xmlns:epub CDATA #FIXED "
                  "\"http://www.idpf.org/2007/ops\">\n<!ATTLIST p class CDATA \"normal\">\n]>",
              "<p epub:type=\"preface\">t &eacute;</p>"),
     "<!ATTLIST html xmlns:epub\n<p epub:type=\"preface\">t é</p>", ""},
    {"title_with_cdata_end", Document(kXhtml11 + ">", "<p>t</p>", ""),
     "<title>Night ]]&gt; Day &amp; &lt;Dawn&gt;</title>", "]]>", "Night ]]> Day & <Dawn>"},
    {"utf8_bom_beside_a_latin1_declaration",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n" + kXhtml11 + ">\n" + kHtml +
         "<head><title>T</title></head><body><p>caf\xC3\xA9</p></body></html>\n",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\ncaf\xC3\xA9", "\xEF\xBB\xBF\n\xC3\x83", "",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + kXhtml11 + ">\n" + kHtml +
         "<head><title>T</title></head><body><p>caf\xC3\xA9</p></body></html>\n"},
    {"entities_in_attribute_values",
     Document(kXhtml11 + ">",
              "<p><a name=\"caf&eacute;\"></a>target</p><p><a href=\"#caf&eacute;\">to</a></p>"
              "<p align=\"center\" style=\"color:&nbsp;red\">s</p>"),
     "id=\"caf\xC3\xA9\"\nhref=\"#caf\xC3\xA9\"\n"
     "style=\"color:\xC2\xA0red\" data-fb-align=\"center\" data-fb-hint=\"1\"",
     "&amp;eacute;\n&amp;nbsp;"},
    {"stylesheet_instruction_is_no_declaration",
     "<?xml-stylesheet href=\"s.css\" type=\"text/css\" encoding=\"iso-8859-1\"?>\n" + kHtml +
         "<head><title>T</title></head><body><p>caf\xC3\xA9 \xE2\x80\x94</p></body></html>\n",
     "caf\xC3\xA9 \xE2\x80\x94", "\xC3\x83"},
    {"kept_doctype_redefining_a_standard_entity",
     Document(kXhtml11 + " [\n<!ENTITY mdash \"--\">\n<!ENTITY logo \"<b>L</b>\">\n]>",
              "<p>a&mdash;b &logo; &eacute;</p>"),
     "<!ENTITY mdash\na&mdash;b &logo; \xC3\xA9", "\xE2\x80\x94"},
    {"replaced_doctype_redefining_a_standard_entity",
     Document("<!DOCTYPE html [\n<!ENTITY mdash \"--\">\n]>", "<p>a&mdash;b</p>"),
     "<!DOCTYPE html>\na--b", "\xE2\x80\x94"},
    {"meta_standing_in_text",
     Document(kXhtml11 + ">",
              "<p>sentence\n<meta http-equiv=\"Content-Style-Type\" content=\"text/css\"/>Start "
              "and<meta http-equiv=\"Content-Type\" content=\"text/html\"></meta>\nthen</p>"),
     "sentence\nStart and\nthen", "http-equiv"},
    {"meta_alone_on_its_line_takes_the_line",
     Document(
         kXhtml11 + ">",
         "<p>a</p>\n  <meta http-equiv=\"Content-Style-Type\" content=\"text/css\"/>\n<p>b</p>"),
     "<p>a</p>\n<p>b</p>", "http-equiv"},
};

class Epub2Soundness : public ::testing::TestWithParam<SoundRow> {};

TEST_P(Epub2Soundness, TheUpgradeKeepsWhatAReaderSees) {
    const SoundRow& row = GetParam();
    // The oracle compares against `reference` when one is given, and that document must parse, so
    // any problem the oracle finds belongs to the upgrade.
    ASSERT_EQ(epubmerge::XmlWellFormednessError(row.reference.empty() ? row.input : row.reference),
              "")
        << "the row's input must be well-formed";
    const auto upgraded = epubmerge::UpgradeEpub2Document(row.input, row.title);
    EXPECT_EQ(upgraded.notWellFormed, "");
    // A non-empty notUpgraded would mean the guard carried the document instead of the rewrite
    // upgrading it.
    EXPECT_EQ(upgraded.notUpgraded, "") << "the guard, not the rewrite, produced it";
    EXPECT_EQ(
        oracle::UpgradeProblem(row.reference.empty() ? row.input : row.reference, upgraded.text),
        "")
        << upgraded.text;
    for (const auto& piece : Pieces(row.expected))
        EXPECT_NE(upgraded.text.find(piece), std::string::npos) << "missing: " << piece << "\n"
                                                                << upgraded.text;
    for (const auto& piece : Pieces(row.absent))
        EXPECT_EQ(upgraded.text.find(piece), std::string::npos) << "still there: " << piece << "\n"
                                                                << upgraded.text;
}

// Each row's name becomes the test's name, which is why names use only letters and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Epub2Soundness, ::testing::ValuesIn(kSoundRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Epub2Soundness, AnAttributeListIsNamedInTheWarning) {
    // This relies on the array's order: row 1 is the one with attribute lists in its DOCTYPE.
    const auto upgraded = epubmerge::UpgradeEpub2Document(kSoundRows[1].input);
    EXPECT_TRUE(upgraded.kept.count("DOCTYPE with attribute lists"))
        << ::testing::PrintToString(upgraded.kept);
}

// An element of 200,000 attributes once cost libxml2's check 28 s; the
// check now names it after one linear pass, and the upgrade carries it.
TEST(Epub2Soundness, AnElementWithMoreAttributesThanAnyBookIsNamedNotParsed) {
    std::string many = "<p";
    for (int i = 0; i < 200000; ++i) many += " a" + std::to_string(i) + "=\"\"";
    many += ">x</p>";
    const std::string doc = Document(kXhtml11 + ">", many);
    // The check names the excess itself instead of handing 200,000 attributes to libxml2.
    EXPECT_NE(epubmerge::XmlWellFormednessError(doc).find("more than 256 attributes"),
              std::string::npos);
    const auto upgraded = epubmerge::UpgradeEpub2Document(doc);
    EXPECT_NE(upgraded.notWellFormed.find("attributes"), std::string::npos);
    // The document is carried with its last attribute, a199999, still in the text.
    EXPECT_NE(upgraded.text.find(" a199999=\"\""), std::string::npos);
    // Up to the bound libxml2 still judges, repeated names included.
    std::string bounded = "<p";
    for (int i = 0; i < 255; ++i) bounded += " a" + std::to_string(i) + "=\"\"";
    EXPECT_EQ(epubmerge::XmlWellFormednessError(Document("", bounded + ">x</p>")), "");
    // 255 attributes plus a repeated a7 make 256, which is not more than 256, so libxml2 still
    // judges the tag and reports the duplicate.
    EXPECT_NE(epubmerge::XmlWellFormednessError(Document("", bounded + " a7=\"\">x</p>")), "");
    // Attributes are counted in tags only: '=' in text, comments and
    // quoted values do not add up.
    const std::string equals(100000, '=');
    // That is 300,000 '=' characters in all, none inside a tag's attribute list, so none is
    // counted.
    EXPECT_EQ(epubmerge::XmlWellFormednessError(Document(
                  "", "<p title=\"" + equals + "\">" + equals + "<!--" + equals + "--></p>")),
              "");
}

// The guard: an upgrade that breaks a document that parsed is not carried.
// A hook damages every upgraded text, as a faulty rewrite would.
class Epub2Guard : public ::testing::Test {
  protected:
    void SetUp() override {
        // The hook turns the last "</body>" into "</bod>", so every upgraded text stops being
        // well-formed.
        epubmerge::SetEpub2UpgradeDamageForTest([](std::string& text) {
            const std::size_t body = text.rfind("</body>");
            if (body != std::string::npos) text.replace(body, 7, "</bod>");
        });
    }
    // The hook is set through a free function and stays in force after the fixture, so it is
    // cleared here to keep it from other tests.
    void TearDown() override { epubmerge::SetEpub2UpgradeDamageForTest(nullptr); }
    ScratchDir dir;
};

// The head carries a Content-Type meta for the upgrade to drop, and the body carries a <font> and
// a numeric reference that a full rewrite would touch.
const std::string kGuarded =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + kXhtml11 + ">\n" + kHtml +
    "<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
    "<title>G</title>\n</head>\n<body><p><font color=\"red\">kept</font> &#8212; as "
    "is</p></body></html>\n";

// The fallback still upgrades the head, giving the HTML5 DOCTYPE and no http-equiv meta, while the
// body, font included, stays byte for byte as it was.
TEST_F(Epub2Guard, TheDocumentIsCarriedWithItsHeadUpgradedOnly) {
    const auto upgraded = epubmerge::UpgradeEpub2Document(kGuarded);
    // The input parsed, so it is not reported as not well-formed; the fault is put on the upgrade
    // through notUpgraded instead.
    EXPECT_EQ(upgraded.notWellFormed, "") << "the book's document is not to blame";
    EXPECT_NE(upgraded.notUpgraded, "");
    EXPECT_EQ(oracle::UpgradeProblem(kGuarded, upgraded.text), "") << upgraded.text;
    EXPECT_NE(upgraded.text.find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_EQ(upgraded.text.find("http-equiv"), std::string::npos);
    EXPECT_NE(upgraded.text.find("<font color=\"red\">kept</font>"), std::string::npos);
}

TEST_F(Epub2Guard, TheWarningSaysTheEngineCouldNotUpgradeIt) {
    EpubBuilder::BookRecipe spec;
    spec.version = 2;
    EpubBuilder old = EpubBuilder::Sample(spec);
    old.Put("OEBPS/text/c1.xhtml", kGuarded);
    const std::string oldPath = dir.File("old.epub"), modern = dir.File("modern.epub");
    old.Write(oldPath);
    EpubBuilder::Sample().Write(modern);
    const std::string out = dir.File("joined.epub");
    // The EPUB 2 book comes second, so its entries land under "book02/".
    const JoinRun run = RunJoin({"--output=" + out, modern, oldPath});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    std::string about;
    // Only the diagnostics naming old.epub are collected, so the checks below look at that book's
    // warnings alone.
    for (const auto& line : run.errLines)
        if (line.find("old.epub") != std::string::npos) about += line;
    EXPECT_NE(about.find("the engine could not upgrade"), std::string::npos) << about;
    EXPECT_NE(about.find("OEBPS/text/c1.xhtml"), std::string::npos) << about;
    EXPECT_EQ(about.find("not well-formed XML, carried as it is"), std::string::npos) << about;
    // The joined book's chapter must still parse and keep its <font>, which shows the damaged
    // upgrade was not carried.
    const std::string c1 = ZipView(out).Read("book02/OEBPS/text/c1.xhtml");
    EXPECT_EQ(epubmerge::XmlWellFormednessError(c1), "") << c1;
    EXPECT_NE(c1.find("<font color=\"red\">kept</font>"), std::string::npos) << c1;
}

}  // namespace
