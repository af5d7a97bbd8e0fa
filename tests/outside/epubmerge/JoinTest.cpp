// Joins of small books built in code: the joined book's structure, content
// carried byte for byte, metadata, navigation, fonts, refusals and the
// atomic replacement of the output.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <functional>
#include <regex>
#include <set>

#include "EpubBuilder.h"
#include "FontObfuscation.h"
#include "MergeTestSupport.h"
#include "Sha1.h"

namespace {

using epubmerge::FontObfuscation;
using epubmerge::ObfuscationAlgorithm;
using epubmerge::ZipArchive;

// Writes the builder's book into the scratch folder and returns the full path, ready to pass to
// RunJoin.
std::string Make(const ScratchDir& dir, const std::string& name, const EpubBuilder& book) {
    const std::string path = dir.File(name);
    book.Write(path);
    return path;
}

// Fills only title, author, language and version. uid, extraMetadata and spineAttributes keep
// BookRecipe's defaults, so every book made here has the same uid unless the test sets one.
EpubBuilder::BookRecipe Recipe(const std::string& title, const std::string& author,
                               const std::string& language, int version = 3) {
    EpubBuilder::BookRecipe s;
    s.title = title;
    s.author = author;
    s.language = language;
    s.version = version;
    return s;
}

// Returns, in document order, the text of each XPath match: the attribute's value for an attribute
// match, otherwise child_value, which is only the node's first plain text child. An element whose
// text is nested below another element therefore reads as empty. No match gives an empty vector,
// which several tests compare against.
std::vector<std::string> Values(const pugi::xml_document& doc, const char* xpath) {
    std::vector<std::string> out;
    for (const auto& n : doc.select_nodes(xpath))
        out.push_back(n.attribute() ? n.attribute().value() : n.node().child_value());
    return out;
}

// One level of a navigation list: (label, href) pairs.
std::vector<std::pair<std::string, std::string>> NavLevel(const pugi::xml_node& ol) {
    // Reads only the direct li children of ol and the first a of each. pugixml's null nodes make
    // an li without an a give a pair of empty strings rather than being skipped.
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_node li : ol.children("li")) {
        pugi::xml_node a = li.child("a");
        out.emplace_back(a.child_value(), a.attribute("href").value());
    }
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// gtest builds a new fixture for each test, so each test gets its own ScratchDir, and dir.Names()
// lists only what that test made.
class JoinTest : public ::testing::Test {
  protected:
    ScratchDir dir;
};

TEST_F(JoinTest, TwoEpub3BooksGiveOnePackageWithBothSpinesAndNestedNavigation) {
    const auto first = Make(dir, "first.epub", EpubBuilder::Sample(Recipe("First", "Ann", "en")));
    const auto second =
        Make(dir, "second.epub", EpubBuilder::Sample(Recipe("Second", "Bob", "fr")));
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, first, second});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    EXPECT_EQ(run.WarningCount(), 0) << run.LastErrLine();

    ZipView z(out);
    ASSERT_FALSE(z.Names().empty());
    // mimetype must be the first entry and stored, as the EPUB container format requires, even
    // though the join writes every other entry itself.
    EXPECT_EQ(z.Names().front(), "mimetype");
    EXPECT_EQ(z.Raw("mimetype").method, ZIP_CM_STORE);
    EXPECT_EQ(z.Read("mimetype"), "application/epub+zip");
    const auto container = z.Xml("META-INF/container.xml");
    // The joined container names one package document at the archive root, not under OEBPS.
    ASSERT_EQ(Values(container, "//*[local-name()='rootfile']/@full-path"),
              std::vector<std::string>{"content.opf"});

    const auto opf = z.Xml("content.opf");
    EXPECT_EQ(std::string(opf.child("package").attribute("version").value()), "3.0");
    const auto ids = Values(opf, "/package/metadata/dc:identifier");
    ASSERT_EQ(ids.size(), 1u);
    // The new identifier must be a version-4 UUID URN: the literal 4 fixes the version digit and
    // [89ab] the variant. It must also differ from the uid both inputs share through the recipe
    // defaults.
    EXPECT_TRUE(std::regex_match(
        ids[0],
        std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << ids[0];
    EXPECT_NE(ids[0], "urn:uuid:11111111-2222-4333-8444-555555555555");
    const auto modified = Values(opf, "/package/metadata/meta[@property='dcterms:modified']");
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_TRUE(std::regex_match(modified[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << modified[0];
    // Titles are joined with " & ", while creators and languages keep input order, one each.
    // "First" and "Second" therefore give "First & Second", and pugixml reads the escaped
    // ampersand back as a plain &.
    EXPECT_EQ(Values(opf, "/package/metadata/dc:title"),
              std::vector<std::string>{"First & Second"});
    EXPECT_EQ(Values(opf, "/package/metadata/dc:creator"),
              (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(Values(opf, "/package/metadata/dc:language"), (std::vector<std::string>{"en", "fr"}));
    // Both inputs have a cover, but only book01's item is the cover-image, and the EPUB 2 style
    // meta name="cover" points at the same id.
    EXPECT_EQ(
        Values(opf,
               "/package/manifest/item[contains(concat(' ',@properties,' '),' cover-image ')]/@id"),
        std::vector<std::string>{"book01-cover"});
    EXPECT_EQ(Values(opf, "/package/metadata/meta[@name='cover']/@content"),
              std::vector<std::string>{"book01-cover"});
    EXPECT_EQ(
        Values(opf, "/package/manifest/item[contains(concat(' ',@properties,' '),' nav ')]/@href"),
        std::vector<std::string>{"nav.xhtml"});
    // Manifest ids take a bookNN- prefix from the input's position, so the second book's c1
    // becomes book02-c1 and ids of like books cannot clash.
    EXPECT_EQ(Values(opf, "/package/spine/itemref/@idref"),
              (std::vector<std::string>{"book01-c1", "book01-c2", "book02-c1", "book02-c2"}));
    // Every manifest href is an entry of the output.
    for (const auto& href : Values(opf, "/package/manifest/item/@href"))
        EXPECT_TRUE(z.Has(href)) << href;

    const auto nav = z.Xml("nav.xhtml");
    // The toc has one li per book, labelled with that book's title and linking to its first
    // chapter, with the book's own entries one level below. Paths gain the book's folder: book 1's
    // OEBPS/text/c1.xhtml becomes book01/OEBPS/text/c1.xhtml.
    const pugi::xml_node toc =
        nav.select_node("//*[local-name()='nav'][@epub:type='toc']/ol").node();
    ASSERT_TRUE(toc);
    EXPECT_EQ(NavLevel(toc), (Pairs{{"First", "book01/OEBPS/text/c1.xhtml"},
                                    {"Second", "book02/OEBPS/text/c1.xhtml"}}));
    const pugi::xml_node firstBook = toc.child("li").child("ol");
    EXPECT_EQ(NavLevel(firstBook), (Pairs{{"Chapter One", "book01/OEBPS/text/c1.xhtml"},
                                          {"Chapter Two", "book01/OEBPS/text/c2.xhtml"}}));
    EXPECT_EQ(NavLevel(firstBook.child("li").child("ol")),
              (Pairs{{"Section 1.1", "book01/OEBPS/text/c1.xhtml#s1"}}));
    // Only the first book's landmark is kept, though both books had one.
    EXPECT_EQ(Values(nav, "//*[local-name()='nav'][@epub:type='landmarks']//a/@href"),
              std::vector<std::string>{"book01/OEBPS/text/c1.xhtml"});

    // An NCX is written even though both inputs are EPUB 3, and its dtb:uid equals the package
    // identifier. The last check reads only the direct navPoints under the second book, so Section
    // 1.1, one level deeper, is not among the expected values.
    const auto ncx = z.Xml("toc.ncx");
    EXPECT_EQ(Values(ncx, "//*[local-name()='meta'][@name='dtb:uid']/@content"), ids);
    EXPECT_EQ(Values(ncx, "/*/*[local-name()='navMap']/*/*[local-name()='navLabel']/*"),
              (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(
        Values(ncx,
               "/*/*[local-name()='navMap']/*[2]/*[local-name()='navPoint']/"
               "*[local-name()='content']/@src"),
        (std::vector<std::string>{"book02/OEBPS/text/c1.xhtml", "book02/OEBPS/text/c2.xhtml"}));
}

TEST_F(JoinTest, EveryEntryOfEveryBookIsCopiedRawIntoItsFolder) {
    const auto a = Make(dir, "a.epub", EpubBuilder::Sample());
    const auto out = dir.File("joined.epub");
    // The same book twice: nothing may collide.
    ASSERT_EQ(RunJoin({"--output=" + out, a, a}).status, 0);
    ZipView in(a), z(out);
    const auto all = z.Names();
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size())
        << "duplicate entry names";
    // Everything except mimetype, META-INF and the package document is compared by method and raw
    // compressed bytes, so the join must copy these entries without recompressing them.
    for (const std::string folder : {"book01/", "book02/"}) {
        for (const auto& name : in.Names()) {
            if (name == "mimetype" || name.rfind("META-INF/", 0) == 0 ||
                name == "OEBPS/content.opf")
                continue;
            const RawEntry original = in.Raw(name);
            const RawEntry copied = z.Raw(folder + name);
            EXPECT_EQ(copied.method, original.method) << name;
            EXPECT_TRUE(copied.bytes == original.bytes)
                << folder + name << " differs in its stored bytes";
        }
    }
    EXPECT_EQ(z.Raw("book01/OEBPS/style.css").method, ZIP_CM_STORE)
        << "a stored entry stays stored";
    const auto opf = z.Xml("content.opf");
    // Every id in the joined package, across metadata, manifest and spine, must be unique. Only
    // one item may be the cover, although both copies of the book had one.
    const auto ids = Values(opf, "//*[@id]/@id");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "duplicate ids";
    EXPECT_EQ(
        Values(opf, "//item[contains(concat(' ',@properties,' '),' cover-image ')]/@id").size(),
        1u);
}

// With only EPUB 2 inputs the output stays version 2, has no nav.xhtml, and copies chapter bytes
// raw.
TEST_F(JoinTest, Epub2BooksAloneGiveAnEpub2BookWithTheirDocumentsUnchanged) {
    const auto a = Make(dir, "a.epub", EpubBuilder::Sample(Recipe("Old One", "Ann", "en", 2)));
    const auto b = Make(dir, "b.epub", EpubBuilder::Sample(Recipe("Old Two", "Ann", "en", 2)));
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, a, b}).status, 0);
    ZipView in(b), z(out);
    EXPECT_FALSE(z.Has("nav.xhtml"));
    const auto opf = z.Xml("content.opf");
    EXPECT_EQ(std::string(opf.child("package").attribute("version").value()), "2.0");
    // Both books name the same author, Ann, and the test expects a single creator, keeping its
    // opf:role.
    EXPECT_EQ(Values(opf, "//dc:creator/@opf:role"), std::vector<std::string>{"aut"});
    // The spine's toc points at the join's own NCX item, whose id is fb-ncx, not at either book's
    // ncx.
    EXPECT_EQ(Values(opf, "//spine/@toc"), std::vector<std::string>{"fb-ncx"});
    EXPECT_EQ(Values(opf, "//guide/reference/@href"),
              std::vector<std::string>{"book01/OEBPS/text/c1.xhtml"});
    EXPECT_TRUE(z.Raw("book02/OEBPS/text/c1.xhtml").bytes == in.Raw("OEBPS/text/c1.xhtml").bytes);
}

TEST_F(JoinTest, Epub2DocumentsInAnEpub3BookLoseOnlyTheirDoctypeAndContentTypeMeta) {
    const auto modern =
        Make(dir, "modern.epub", EpubBuilder::Sample(Recipe("Modern", "Ann", "en")));
    const auto old = Make(dir, "old.epub", EpubBuilder::Sample(Recipe("Old", "Carl", "de", 2)));
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, modern, old}).status, 0);
    ZipView in(old), z(out);
    // The expected chapter is built from the input: the XHTML 1.1 DOCTYPE becomes <!DOCTYPE html>
    // and the Content-Type meta line, with its newline and indent, is cut out. Any other byte
    // difference fails the comparison.
    std::string expected = in.Read("OEBPS/text/c1.xhtml");
    const std::string doctype =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
        "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">";
    const std::string meta =
        "\n  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />";
    ASSERT_NE(expected.find(doctype), std::string::npos);
    ASSERT_NE(expected.find(meta), std::string::npos);
    expected.replace(expected.find(doctype), doctype.size(), "<!DOCTYPE html>");
    expected.erase(expected.find(meta), meta.size());
    EXPECT_EQ(z.Read("book02/OEBPS/text/c1.xhtml"), expected);
    // Resources are not documents: still raw.
    EXPECT_TRUE(z.Raw("book02/OEBPS/images/cover.svg").bytes ==
                in.Raw("OEBPS/images/cover.svg").bytes);
    const auto opf = z.Xml("content.opf");
    // The EPUB 2 creator's opf:file-as and opf:role become refining meta elements, so role appears
    // twice, once per book.
    EXPECT_EQ(Values(opf, "//meta[@property='file-as']"), std::vector<std::string>{"Author, Ann"});
    EXPECT_EQ(Values(opf, "//meta[@property='role']"), (std::vector<std::string>{"aut", "aut"}));
    // The EPUB 2 book's NCX is its table of contents.
    const auto nav = z.Xml("nav.xhtml");
    // li[2] is the EPUB 2 book, and its entries come from its NCX; Part 1.1 nests deeper and is
    // not in this level.
    EXPECT_EQ(NavLevel(nav.select_node("//*[local-name()='nav']/ol/li[2]/ol").node()),
              (Pairs{{"Chapter One", "book02/OEBPS/text/c1.xhtml"},
                     {"Chapter Two", "book02/OEBPS/text/c2.xhtml"}}));
}

TEST_F(JoinTest, Epub2DocumentsInAnEpub3BookDeclareWhatTheyContain) {
    // Puts an inline SVG in place of c1's heading and a script in c2's head.
    EpubBuilder old = EpubBuilder::Sample(Recipe("Old", "Carl", "en", 2));
    // Calibre-made EPUB 2 title pages wrap the cover in SVG; some books script.
    old.Edit("OEBPS/text/c1.xhtml", "<h1>Chapter 1</h1>",
             "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"10\" "
             "height=\"10\"><svg:rect width=\"1\" "
             "height=\"1\"/></svg:svg>");
    old.Edit("OEBPS/text/c2.xhtml", "</head>",
             "<script type=\"text/javascript\">var x = 1;</script></head>");
    const auto a = Make(dir, "old.epub", old);
    const auto b = Make(dir, "new.epub", EpubBuilder::Sample());
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, a, b}).status, 0);
    const auto opf = ZipView(out).Xml("content.opf");
    // A document with inline SVG gets the svg property and one with a script element gets
    // scripted, as EPUB 3 asks of documents that contain them.
    EXPECT_EQ(Values(opf, "//item[@id='book01-c1']/@properties"), std::vector<std::string>{"svg"});
    EXPECT_EQ(Values(opf, "//item[@id='book01-c2']/@properties"),
              std::vector<std::string>{"scripted"});
    // The first book's EPUB 2 cover is the joined book's cover.
    EXPECT_EQ(Values(opf, "//item[contains(@properties,'cover-image')]/@id"),
              std::vector<std::string>{"book01-cover"});
}

TEST_F(JoinTest, AnotherRenditionsFilesAreDeclaredWithItsDocumentsOutsideTheReadingOrder) {
    EpubBuilder two = EpubBuilder::Sample();
    // The container gains a second rootfile and a link to a mapping document. large.opf lists c1,
    // which the first rendition already has, plus l1, big.css and gone.css, and gone.css has no
    // file.
    two.Edit("META-INF/container.xml", "</rootfiles>",
             "<rootfile full-path=\"OEBPS/large.opf\" "
             "media-type=\"application/oebps-package+xml\"/></rootfiles><links><link "
             "href=\"mapping.html\" rel=\"mapping\" media-type=\"application/xhtml+xml\"/></links>")
        .Put("OEBPS/large.opf",
             "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata/><manifest>"
             "<item id=\"c1\" href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"l1\" href=\"large/l1.xhtml\" media-type=\"application/xhtml+xml\" "
             "properties=\"nav scripted\"/>"
             "<item id=\"css\" href=\"large/big.css\" media-type=\"text/css\"/>"
             "<item id=\"gone\" href=\"large/gone.css\" media-type=\"text/css\"/>"
             "</manifest><spine><itemref idref=\"l1\"/></spine></package>")
        .Put("OEBPS/large/l1.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>")
        .Put("OEBPS/large/big.css", "body { font-size: 200%; }")
        .Put("mapping.html", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
    const auto a = Make(dir, "two.epub", two);
    const auto b = Make(dir, "one.epub", EpubBuilder::Sample());
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, a, b}).status, 0);
    const auto opf = ZipView(out).Xml("content.opf");
    // Declared once each, the first rendition's chapter and a missing file not at all.
    EXPECT_EQ(Values(opf, "//item[starts-with(@id,'fb-book01')]/@href"),
              (std::vector<std::string>{"book01/OEBPS/large.opf", "book01/OEBPS/large/l1.xhtml",
                                        "book01/OEBPS/large/big.css", "book01/mapping.html"}));
    EXPECT_EQ(Values(opf, "//item[starts-with(@id,'fb-book01')]/@media-type"),
              (std::vector<std::string>{"application/oebps-package+xml", "application/xhtml+xml",
                                        "text/css", "text/html"}));
    // Only l1, the one item of the second rendition's spine, joins the joined spine, and
    // linear="no" keeps it out of the reading order.
    EXPECT_EQ(Values(opf, "//itemref[@linear='no']/@idref"),
              std::vector<std::string>{"fb-book01-2"});
    // The joined book keeps one navigation document.
    EXPECT_EQ(Values(opf, "//item[@id='fb-book01-2']/@properties"),
              std::vector<std::string>{"scripted"});
    EXPECT_EQ(Values(opf, "//item[contains(@properties,'nav')]/@id"),
              std::vector<std::string>{"fb-nav"});
}

TEST_F(JoinTest, FixedLayoutKeepsItsLayoutPerItemAndTheFirstBooksDirectionRules) {
    EpubBuilder::BookRecipe rtl = Recipe("Right to left", "Ann", "he");
    rtl.spineAttributes = "page-progression-direction=\"rtl\"";
    EpubBuilder::BookRecipe fixed = Recipe("Fixed", "Bob", "en");
    fixed.extraMetadata =
        "<meta property=\"rendition:layout\">pre-paginated</meta>\n"
        "<meta property=\"rendition:spread\">none</meta>\n";
    const auto a = Make(dir, "rtl.epub", EpubBuilder::Sample(rtl));
    const auto b = Make(dir, "fixed.epub", EpubBuilder::Sample(fixed));
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, a, b}).status, 0);
    const auto opf = ZipView(out).Xml("content.opf");
    // The two books disagree on rendition metadata, so no package-wide rendition meta is written.
    // Instead each of book02's itemrefs carries rendition:layout-pre-paginated and
    // rendition:spread-none.
    EXPECT_TRUE(Values(opf, "//meta[starts-with(@property,'rendition:')]").empty())
        << "books disagree: no global";
    // The spine direction comes from the first book: its rtl holds although the second book sets
    // none.
    EXPECT_EQ(Values(opf, "//spine/@page-progression-direction"), std::vector<std::string>{"rtl"});
    EXPECT_EQ(Values(opf, "//itemref/@properties"),
              (std::vector<std::string>{"rendition:layout-pre-paginated rendition:spread-none",
                                        "rendition:layout-pre-paginated rendition:spread-none"}));
    EXPECT_EQ(Values(opf, "//itemref[@properties]/@idref"),
              (std::vector<std::string>{"book02-c1", "book02-c2"}));

    // Fixed-layout books only: the layout is the whole book's.
    const auto out2 = dir.File("fixed-only.epub");
    // Joining the fixed-layout book with itself, all books agree, so rendition:layout stays a
    // package meta and no itemref gets properties.
    ASSERT_EQ(RunJoin({"--output=" + out2, b, b}).status, 0);
    const auto opf2 = ZipView(out2).Xml("content.opf");
    EXPECT_EQ(Values(opf2, "//meta[@property='rendition:layout']"),
              std::vector<std::string>{"pre-paginated"});
    EXPECT_TRUE(Values(opf2, "//itemref/@properties").empty());
}

// A fixed 5000-byte pattern whose bytes are all below 251. It is longer than the 1040 bytes the
// test un-XORs, so the untouched tail is compared too.
std::string FontBytes() {
    std::string font(5000, '\0');
    for (std::size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<char>((i * 7919 + 13) % 251);
    return font;
}

std::string Obfuscated(std::string data, ObfuscationAlgorithm algorithm, const std::string& uid) {
    FontObfuscation::ForBook(algorithm, uid)
        .Apply(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    return data;
}

EpubBuilder BookWithFont(const std::string& uid, const char* algorithmUri,
                         ObfuscationAlgorithm algorithm) {
    EpubBuilder::BookRecipe s;
    s.uid = uid;
    EpubBuilder b = EpubBuilder::Sample(s);
    b.Put("OEBPS/fonts/f.otf", Obfuscated(FontBytes(), algorithm, uid));
    b.Edit("OEBPS/content.opf", "  </manifest>",
           "    <item id=\"font\" href=\"fonts/f.otf\" "
           "media-type=\"application/vnd.ms-opentype\"/>\n  </manifest>");
    b.Put(
        "META-INF/encryption.xml",
        std::string("<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                    "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                    "<enc:EncryptionMethod Algorithm=\"") +
            algorithmUri +
            "\"/><enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/f.otf\"/></enc:CipherData>"
            "</enc:EncryptedData></encryption>");
    return b;
}

TEST_F(JoinTest, ObfuscatedFontsAreReKeyedForTheJoinedBook) {
    const auto idpf =
        Make(dir, "idpf.epub",
             BookWithFont("urn:uuid:aaaaaaaa-1111-4111-8111-111111111111",
                          "http://www.idpf.org/2008/embedding", ObfuscationAlgorithm::Idpf));
    const auto adobe =
        Make(dir, "adobe.epub",
             BookWithFont("urn:uuid:bbbbbbbb-2222-4222-8222-222222222222",
                          "http://ns.adobe.com/pdf/enc#RC", ObfuscationAlgorithm::Adobe));
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, idpf, adobe}).status, 0);
    ZipView z(out);
    const auto opf = z.Xml("content.opf");
    // The joined book has a new identifier, so both fonts must have been re-keyed to it.
    const std::string uid = Values(opf, "//dc:identifier").at(0);
    const auto enc = z.Xml("META-INF/encryption.xml");
    EXPECT_EQ(Values(enc, "//*[local-name()='CipherReference']/@URI"),
              (std::vector<std::string>{"book01/OEBPS/fonts/f.otf", "book02/OEBPS/fonts/f.otf"}));
    // Both fonts end up under the IDPF algorithm, whichever algorithm their input used.
    EXPECT_EQ(Values(enc, "//*[local-name()='EncryptionMethod']/@Algorithm"),
              (std::vector<std::string>{"http://www.idpf.org/2008/embedding",
                                        "http://www.idpf.org/2008/embedding"}));
    // Undo the IDPF scheme by hand: XOR with the SHA-1 of the new identifier.
    const auto key = epubmerge::Sha1(uid);
    for (const std::string name : {"book01/OEBPS/fonts/f.otf", "book02/OEBPS/fonts/f.otf"}) {
        std::string font = z.Read(name);
        ASSERT_EQ(font.size(), FontBytes().size());
        for (std::size_t i = 0; i < 1040; ++i) font[i] = static_cast<char>(font[i] ^ key[i % 20]);
        EXPECT_TRUE(font == FontBytes()) << name << " does not round-trip";
    }
}

// Removing c2's file leaves its manifest item, spine entry and nav link pointing at nothing. The
// expected result is two warnings, the first naming the path.
TEST_F(JoinTest, AManifestItemWithoutItsFileIsDroppedWithAWarning) {
    EpubBuilder broken = EpubBuilder::Sample(Recipe("Broken", "Ann", "en"));
    broken.Remove("OEBPS/text/c2.xhtml");
    const auto a = Make(dir, "broken.epub", broken);
    const auto b = Make(dir, "fine.epub", EpubBuilder::Sample());
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, a, b});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    ASSERT_EQ(run.WarningCount(), 2);  // the manifest item, and the table of contents' entry
    EXPECT_NE(run.errLines[0].find("OEBPS/text/c2.xhtml"), std::string::npos) << run.errLines[0];
    ZipView z(out);
    const auto opf = z.Xml("content.opf");
    EXPECT_TRUE(Values(opf, "//item[@id='book01-c2']").empty());
    // book01-c2 leaves the spine as well as the manifest.
    EXPECT_EQ(Values(opf, "//itemref/@idref"),
              (std::vector<std::string>{"book01-c1", "book02-c1", "book02-c2"}));
    // Every nav href, cut at any #fragment, must name an entry. When there is no '#', find gives
    // npos and substr keeps the whole href.
    for (const auto& href : Values(z.Xml("nav.xhtml"), "//@href"))
        EXPECT_TRUE(z.Has(href.substr(0, href.find('#')))) << href;
}

// A book whose zip holds hostile names, written with libzip directly.
void AddRawEntry(const std::string& path, const std::string& name, const std::string& content) {
    // Opens the existing zip without ZIP_TRUNCATE and adds one entry under the exact name given,
    // bypassing EpubBuilder. strdup's buffer is handed to libzip with freep set to 1.
    int error = 0;
    ZipArchive archive(zip_open(path.c_str(), 0, &error));
    zip_t* z = archive.get();
    ASSERT_TRUE(z);
    zip_source_t* src = zip_source_buffer(z, strdup(content.c_str()), content.size(), 1);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    archive.release();  // closed and saved
}

// Names that escape the book's folder, through .. or a leading slash, each give one warning and
// are left out. The folder listing shows nothing was written beside the output either.
TEST_F(JoinTest, EntryNamesThatClimbOutAreLeftOut) {
    const auto a = Make(dir, "a.epub", EpubBuilder::Sample());
    AddRawEntry(a, "../../evil.txt", "x");
    AddRawEntry(a, "OEBPS/../../evil2.txt", "x");
    AddRawEntry(a, "/abs.txt", "x");
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, a});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    EXPECT_EQ(run.WarningCount(), 3);
    for (const auto& name : ZipView(out).Names()) {
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        EXPECT_NE(name.front(), '/') << name;
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.epub", "joined.epub"}));
}

// The Edit removes the whole dc:language line, indent and newline included, so the text must match
// the sample exactly. Joining two language-less copies gives a single warning and the code und.
TEST_F(JoinTest, BooksWithoutALanguageStillGiveOneLanguage) {
    EpubBuilder mute = EpubBuilder::Sample();
    mute.Edit("OEBPS/content.opf", "    <dc:language>en</dc:language>\n", "");
    const auto a = Make(dir, "mute.epub", mute);
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, a, a});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    EXPECT_EQ(run.WarningCount(), 1);
    EXPECT_EQ(Values(ZipView(out).Xml("content.opf"), "//dc:language"),
              std::vector<std::string>{"und"});
}

// Adds an entry compressed with bzip2, a method EPUB forbids, so the join must decompress it and
// deflate it again. 5000 equal bytes make the content easy to compare after the round trip.
TEST_F(JoinTest, AnEntryCompressedWithAMethodEpubForbidsIsRecompressedWithAWarning) {
    const auto a = Make(dir, "a.epub", EpubBuilder::Sample());
    {
        int error = 0;
        ZipArchive archive(zip_open(a.c_str(), 0, &error));
        zip_t* z = archive.get();
        ASSERT_TRUE(z);
        const std::string text(5000, 'b');
        const zip_int64_t i = zip_file_add(
            z, "OEBPS/extra.txt", zip_source_buffer(z, strdup(text.c_str()), text.size(), 1), 0);
        ASSERT_GE(i, 0);
        ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_BZIP2, 0), 0);
        ASSERT_EQ(zip_close(z), 0);
        archive.release();  // closed and saved
    }
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, a});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    ASSERT_EQ(run.WarningCount(), 1);
    EXPECT_NE(run.errLines[0].find("recompressed"), std::string::npos) << run.errLines[0];
    ZipView z(out);
    EXPECT_EQ(z.Raw("book01/OEBPS/extra.txt").method, ZIP_CM_DEFLATE);
    EXPECT_EQ(z.Read("book01/OEBPS/extra.txt"), std::string(5000, 'b'));
}

// The package document of a sample book with `count` subjects of its own.
std::string WithSubjects(const std::string& title, std::size_t count) {
    // Reserves about 40 bytes per subject. For count 3 and title "S" the metadata gains S0, S1 and
    // S2 as dc:subject elements, and the result is the sample's whole EPUB 3 package document,
    // ready for Put.
    std::string subjects;
    subjects.reserve(count * 40);
    for (std::size_t i = 0; i < count; ++i)
        subjects += "<dc:subject>" + title + std::to_string(i) + "</dc:subject>";
    EpubBuilder::BookRecipe recipe = Recipe(title, "Ann", "en");
    recipe.extraMetadata = subjects;
    return EpubBuilder::Sample(recipe).Content("OEBPS/content.opf");
}

// One way to make a bad second book: make writes whatever the row needs at the path, or nothing at
// all for a missing file.
struct RefusalRow {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;  // expected in the last line of standard error
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class Refusals : public ::testing::TestWithParam<RefusalRow> {};

// The good book comes first, so the refused book is always the second. The output must keep its
// earlier content and the folder its earlier listing, so no temporary file may remain.
TEST_P(Refusals, NameTheBookGiveTheReasonAndWriteNothing) {
    ScratchDir dir;
    const auto good = Make(dir, "good.epub", EpubBuilder::Sample());
    const auto bad = dir.File("bad.epub");
    GetParam().make(bad);
    const auto out = dir.File("joined.epub");
    WriteFile(out, "an earlier join");
    const auto before = dir.Names();
    const JoinRun run = RunJoin({"--output=" + out, good, bad});
    EXPECT_EQ(run.status, 1);
    const std::string last = run.LastErrLine();
    // The bad book's path must appear in double quotes in the last error line.
    EXPECT_NE(last.find("\"" + bad + "\""), std::string::npos) << last;
    EXPECT_NE(last.find(GetParam().reason), std::string::npos) << last;
    EXPECT_EQ(ReadFile(out), "an earlier join");
    EXPECT_EQ(dir.Names(), before) << "temporary file left";
}

// Copies the builder that the chained Remove, Put or Edit call returns a reference to, then writes
// that copy.
void WriteBook(const std::string& path, EpubBuilder b) { b.Write(path); }

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalRow{"not_a_zip",
                   [](const std::string& p) { WriteFile(p, "<html>not a book</html>"); },
                   "not a ZIP archive"},
        RefusalRow{"missing_file", [](const std::string&) {}, "cannot be opened"},
        RefusalRow{"no_container",
                   [](const std::string& p) {
                       // Without the container nothing names the package document.
                       WriteBook(p, EpubBuilder::Sample().Remove("META-INF/container.xml"));
                   },
                   "META-INF/container.xml is missing"},
        RefusalRow{"container_names_nothing",
                   [](const std::string& p) {
                       // A container whose rootfiles element is empty names no package document.
                       WriteBook(p,
                                 EpubBuilder::Sample().Put("META-INF/container.xml",
                                                           "<container><rootfiles/></container>"));
                   },
                   "META-INF/container.xml is missing or unusable"},
        RefusalRow{"no_package_document",
                   [](const std::string& p) {
                       WriteBook(p, EpubBuilder::Sample().Remove("OEBPS/content.opf"));
                   },
                   "package document is missing"},
        RefusalRow{"unreadable_package_document",
                   [](const std::string& p) {
                       // The misspelled end tag leaves the package document as XML that cannot be
                       // parsed.
                       WriteBook(p, EpubBuilder::Sample().Edit("OEBPS/content.opf", "</metadata>",
                                                               "</metadta>"));
                   },
                   "package document cannot be read"},
        RefusalRow{"rights_file",
                   [](const std::string& p) {
                       // A rights.xml alone, whatever it holds, is taken as DRM.
                       WriteBook(p, EpubBuilder::Sample().Put("META-INF/rights.xml", "<rights/>"));
                   },
                   "protected by DRM"},
        RefusalRow{
            "encrypted_content",
            [](const std::string& p) {
                WriteBook(
                    p, EpubBuilder::Sample().Put(
                           "META-INF/encryption.xml",
                           "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                           "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                           "<enc:EncryptionMethod "
                           "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
                           "<enc:CipherData><enc:CipherReference URI=\"OEBPS/text/c1.xhtml\"/>"
                           "</enc:CipherData></enc:EncryptedData></encryption>"));
            },
            "protected by DRM"},
        RefusalRow{"package_document_bomb",
                   [](const std::string& p) {
                       // 40 MB of blanks deflate to a few tens of KB.
                       EpubBuilder b = EpubBuilder::Sample();
                       // 40u << 20 is 40 × 1,048,576 = 41,943,040 spaces before </package>. The
                       // refusal therefore has to come from the inflated size, not the stored
                       // size.
                       b.Edit("OEBPS/content.opf", "</package>",
                              std::string(40u << 20, ' ') + "</package>");
                       b.Write(p);
                   },
                   "too large"},
        // More metadata statements than a whole join may carry, refused as
        // soon as its package document is read.
        RefusalRow{"metadata_past_the_bound",
                   [](const std::string& p) {
                       EpubBuilder b = EpubBuilder::Sample();
                       // 500,001 subjects in one book, one more than the bound in the expected
                       // message.
                       b.Put("OEBPS/content.opf", WithSubjects("S", 500001));
                       b.Write(p);
                   },
                   "at most 500,000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both inputs are junk, giving three lines: one per refused book in input order, then a summary
// line that contains "1 more book".
TEST_F(JoinTest, SeveralRefusedBooksAreEachNamedAndTheLastLineSumsUp) {
    const auto a = dir.File("a.epub"), b = dir.File("b.epub");
    WriteFile(a, "junk");
    WriteFile(b, "junk");
    const JoinRun run = RunJoin({"--output=" + dir.File("o.epub"), a, b});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines.size(), 3u);
    EXPECT_NE(run.errLines[0].find(a), std::string::npos);
    EXPECT_NE(run.errLines[1].find(b), std::string::npos);
    EXPECT_NE(run.errLines[2].find("1 more book"), std::string::npos) << run.errLines[2];
}

TEST_F(JoinTest, OutputReplacesAnEarlierFileAndMayBeOneOfTheInputs) {
    const auto a = Make(dir, "a.epub", EpubBuilder::Sample(Recipe("A", "Ann", "en")));
    const auto b = Make(dir, "b.epub", EpubBuilder::Sample(Recipe("B", "Bob", "en")));
    const std::string bBefore = ReadFile(b);
    const auto out = dir.File("joined.epub");
    WriteFile(out, "stale");
    ASSERT_EQ(RunJoin({"--output=" + out, a, b}).status, 0);
    EXPECT_EQ(ZipView(out).Xml("content.opf").select_nodes("//itemref").size(), 4u);

    // A folder's earlier joined book joined again, into the same place: it
    // brings its two books, each a book of its own (not a book in a book).
    const JoinRun again = RunJoin({"--output=" + out, out, b});
    ASSERT_EQ(again.status, 0) << again.LastErrLine();
    const auto opf = ZipView(out).Xml("content.opf");
    // The earlier joined book counts as two books, so 4 + 2 = 6 itemrefs, the last being b's c2 as
    // book03-c2. The input b is left unmodified.
    EXPECT_EQ(opf.select_nodes("//itemref").size(), 6u);
    EXPECT_EQ(Values(opf, "//itemref/@idref").front(), "book01-c1");
    EXPECT_EQ(Values(opf, "//itemref/@idref").back(), "book03-c2");
    EXPECT_EQ(ReadFile(b), bBefore) << "an input was modified";
    // No temporary file remains beside the output.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.epub", "b.epub", "joined.epub"}));
}

// --cover-from=2 takes the cover from the second book, counting from 1. --flat-toc puts every
// entry at one level: 2 book entries plus 3 from each book's navigation (Chapter One, Section 1.1,
// Chapter Two) give 8.
TEST_F(JoinTest, OptionsSetTitleAuthorsCoverAndFlatContents) {
    const auto a = Make(dir, "a.epub", EpubBuilder::Sample(Recipe("A", "Ann", "en")));
    const auto b = Make(dir, "b.epub", EpubBuilder::Sample(Recipe("B", "Bob", "en")));
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, "--title=Omnibus", "--author=Ed Itor",
                                 "--cover-from=2", "--flat-toc", a, b});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    ZipView z(out);
    const auto opf = z.Xml("content.opf");
    EXPECT_EQ(Values(opf, "//dc:title"), std::vector<std::string>{"Omnibus"});
    EXPECT_EQ(Values(opf, "//dc:creator"), std::vector<std::string>{"Ed Itor"});
    EXPECT_EQ(Values(opf, "//item[contains(@properties,'cover-image')]/@id"),
              std::vector<std::string>{"book02-cover"});
    const auto nav = z.Xml("nav.xhtml");
    EXPECT_TRUE(nav.select_nodes("//*[local-name()='nav'][@epub:type='toc']//ol//ol").empty())
        << "not flat";
    EXPECT_EQ(nav.select_nodes("//*[local-name()='nav'][@epub:type='toc']/ol/li").size(), 8u);
}

// Manifest items and itemrefs say what they are in their book's vocabularies
// as well (calibre marks its title page `svg calibre:title-page`): a prefix
// the book declares is declared in the joined package, a term whose prefix
// the book never declared is left out, a reserved vocabulary is written with
// its reserved prefix.
struct PropertyRow {
    const char* name;
    const char* prefix;             // the first book's prefix attribute
    const char* itemProperties;     // of its first chapter's manifest item
    const char* itemrefProperties;  // of that chapter's itemref
    const char* expectedItem;       // book01-c1's properties in the joined package
    const char* expectedItemref;
    std::vector<std::string> expectedPrefix;  // the joined package's prefix attribute
};

void PrintTo(const PropertyRow& row, std::ostream* os) { *os << row.name; }

class ItemProperties : public ::testing::TestWithParam<PropertyRow> {};

TEST_P(ItemProperties, KeepTheirVocabularyDeclared) {
    ScratchDir dir;
    const PropertyRow& row = GetParam();
    EpubBuilder first = EpubBuilder::Sample(Recipe("First", "Ann", "en"));
    // Adds the row's prefix attribute right after unique-identifier, and the row's properties to
    // c1's manifest item and itemref, each by an exact text match in the sample package.
    first.Edit("OEBPS/content.opf", "unique-identifier=\"uid\"",
               std::string("unique-identifier=\"uid\" prefix=\"") + row.prefix + "\"");
    first.Edit("OEBPS/content.opf", "href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\"",
               std::string("href=\"text/c1.xhtml\" media-type=\"application/xhtml+xml\" "
                           "properties=\"") +
                   row.itemProperties + "\"");
    first.Edit("OEBPS/content.opf", "<itemref idref=\"c1\"/>",
               std::string("<itemref idref=\"c1\" properties=\"") + row.itemrefProperties +
                   "\"/>");
    // The second book gives prefix x another vocabulary, so the first
    // book's x must be numbered where it is used.
    EpubBuilder second = EpubBuilder::Sample(Recipe("Second", "Bob", "en"));
    second.Edit("OEBPS/content.opf", "unique-identifier=\"uid\"",
                "unique-identifier=\"uid\" prefix=\"x: http://second.example/#\"");
    second.Edit("OEBPS/content.opf", "href=\"text/c2.xhtml\" media-type=\"application/xhtml+xml\"",
                "href=\"text/c2.xhtml\" media-type=\"application/xhtml+xml\" "
                "properties=\"x:kind\"");
    const auto out = dir.File("joined.epub");
    // The second book is passed first, so it becomes book01 and keeps x unnumbered, while the
    // row's book becomes book02. That is why the checks look at book02-c1 and book01-c2.
    const JoinRun run = RunJoin({"--output=" + out, Make(dir, "second.epub", second),
                                 Make(dir, "first.epub", first)});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    const auto opf = ZipView(out).Xml("content.opf");
    // An empty expected string in the row means no properties attribute at all, an empty vector,
    // rather than an empty attribute.
    EXPECT_EQ(Values(opf, "//item[@id='book02-c1']/@properties"),
              (row.expectedItem[0] ? std::vector<std::string>{row.expectedItem}
                                   : std::vector<std::string>{}));
    EXPECT_EQ(Values(opf, "//itemref[@idref='book02-c1']/@properties"),
              (row.expectedItemref[0] ? std::vector<std::string>{row.expectedItemref}
                                      : std::vector<std::string>{}));
    EXPECT_EQ(Values(opf, "//item[@id='book01-c2']/@properties"),
              std::vector<std::string>{"x:kind"});
    // The joined prefix attribute lists the second book's x first, then any prefix the row's book
    // keeps, such as x2 for its own meaning of x.
    EXPECT_EQ(Values(opf, "/package/@prefix"), row.expectedPrefix);
}

// Each row traces one rule. For example, r bound to the rendition vocabulary turns
// r:page-spread-center into rendition:page-spread-center and adds nothing to the prefix attribute,
// while a second meaning for x renames it x2 in both terms and the prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemProperties,
    ::testing::Values(
        PropertyRow{"declared_prefix_is_declared",
                    "calibre: https://calibre-ebook.com",
                    "svg calibre:title-page",
                    "page-spread-right",
                    "svg calibre:title-page",
                    "page-spread-right",
                    {"calibre: https://calibre-ebook.com x: http://second.example/#"}},
        PropertyRow{"undeclared_prefix_is_left_out",
                    "calibre: https://calibre-ebook.com",
                    "svg foo:bar",
                    "foo:baz page-spread-left",
                    "svg",
                    "page-spread-left",
                    {"x: http://second.example/#"}},
        PropertyRow{"unknown_term_of_the_default_vocabulary_is_left_out",
                    "calibre: https://calibre-ebook.com",
                    "svg duokan-page-fullscreen",
                    "duokan-page-fullscreen",
                    "svg",
                    "",
                    {"x: http://second.example/#"}},
        PropertyRow{"reserved_vocabulary_takes_its_reserved_prefix",
                    "r: http://www.idpf.org/vocab/rendition/#",
                    "svg",
                    "r:page-spread-center",
                    "svg",
                    "rendition:page-spread-center",
                    {"x: http://second.example/#"}},
        PropertyRow{"prefix_given_to_two_vocabularies_is_numbered",
                    "x: http://first.example/#",
                    "x:cover-page",
                    "x:spread",
                    "x2:cover-page",
                    "x2:spread",
                    {"x: http://second.example/# x2: http://first.example/#"}}),
    [](const auto& info) { return std::string(info.param.name); });

// NCX files (and navigation documents) written by hand or by old converters
// label their entries with HTML's entities, which XML alone cannot read: the
// labels are read with HTML's entity table, and one that is then blank takes
// its document's first heading, else its title, else the book's title.
struct LabelRow {
    const char* name;
    int version;  // 2: the label is in the NCX; 3: in the navigation document
    const char* label;
    std::function<void(EpubBuilder&)> edit;  // what the target document is made to lack
    std::string expected;                    // book01's first entry below the book's own
};

void PrintTo(const LabelRow& row, std::ostream* os) { *os << row.name; }

class NavigationLabels : public ::testing::TestWithParam<LabelRow> {};

TEST_P(NavigationLabels, AreReadWithHtmlEntitiesAndNeverBlank) {
    ScratchDir dir;
    const LabelRow& row = GetParam();
    EpubBuilder book = EpubBuilder::Sample(Recipe("Entities", "Ann", "en", row.version));
    // Version 3 edits the nav link's text and version 2 the NCX's. Either way the label must reach
    // both the joined NCX and the joined nav.
    if (row.version >= 3)
        book.Edit("OEBPS/nav.xhtml", ">Chapter One</a>", std::string(">") + row.label + "</a>");
    else
        book.Edit("OEBPS/toc.ncx", "<text>Chapter One</text>",
                  std::string("<text>") + row.label + "</text>");
    if (row.edit) row.edit(book);
    const auto input = Make(dir, "entities.epub", book);
    const auto other = Make(dir, "other.epub", EpubBuilder::Sample(Recipe("Other", "Bob", "en")));
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, input, other});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    // HTML entities such as &nbsp; are undefined in plain XML, and they must not make any
    // navigation file be reported as unparsable.
    for (const auto& line : run.errLines)
        EXPECT_EQ(line.find("cannot be parsed"), std::string::npos) << line;
    ZipView z(out);
    const auto ncx = z.Xml("toc.ncx");
    // The first navPoint and li of the joined navigation are the book itself, and its first child
    // is the relabelled chapter.
    EXPECT_EQ(Values(ncx, "/ncx/navMap/navPoint[1]/navPoint[1]/navLabel/text"),
              std::vector<std::string>{row.expected});
    const auto nav = z.Xml("nav.xhtml");
    EXPECT_EQ(Values(nav, "//nav[@epub:type='toc']/ol/li[1]/ol/li[1]/a"),
              std::vector<std::string>{row.expected});
    EXPECT_EQ(Values(nav, "//nav[@epub:type='toc']/ol/li[1]/ol/li[1]/a/@href"),
              std::vector<std::string>{"book01/OEBPS/text/c1.xhtml"});
}

// Leaves the h1 holding only a non-breaking space and adds an empty h2, so both headings are blank
// and the fallback must go on to the title.
void WithoutHeading(EpubBuilder& b) {
    b.Edit("OEBPS/text/c1.xhtml", "<h1>Chapter 1</h1>", "<h1>\xC2\xA0</h1><h2></h2>");
}

// UTF-8 bytes of the characters &nbsp; and &mdash; decode to.
const std::string kNbsp = "\xC2\xA0", kMdash = "\xE2\x80\x94";

// The fallback rows go one step further each time: the heading "Chapter 1", then Chapter2's title
// "Entities 1" (title, space, n), then the book's title "Entities". &amp;, &lt; and &gt; are
// decoded once, to &, < and >, and not again.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationLabels,
    ::testing::Values(
        LabelRow{"ncx_entities_become_characters", 2, "Chapter&nbsp;One&mdash;Start", nullptr,
                 "Chapter" + kNbsp + "One" + kMdash + "Start"},
        LabelRow{"ncx_xml_entities_stay_text", 2, "Tom &amp; Jerry&nbsp;&lt;1&gt;", nullptr,
                 "Tom & Jerry" + kNbsp + "<1>"},
        LabelRow{"nav_entities_become_characters", 3, "Chapter&nbsp;One&mdash;Start", nullptr,
                 "Chapter" + kNbsp + "One" + kMdash + "Start"},
        LabelRow{"blank_ncx_label_takes_the_first_heading", 2, "&nbsp;", nullptr, "Chapter 1"},
        LabelRow{"blank_nav_label_takes_the_first_heading", 3, " &nbsp; &#x2003;", nullptr,
                 "Chapter 1"},
        LabelRow{"blank_label_without_heading_takes_the_title", 2, "&nbsp;", WithoutHeading,
                 "Entities 1"},
        LabelRow{"blank_label_without_heading_or_title_takes_the_books_title", 2, "&nbsp;",
                 [](EpubBuilder& b) {
                     // A title of one space counts as blank too, leaving only the book's title.
                     WithoutHeading(b);
                     b.Edit("OEBPS/text/c1.xhtml", "<title>Entities 1</title>",
                            "<title> </title>");
                 },
                 "Entities"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every book's metadata is held until the joined package is written: past a
// total of statements the book that passes it is refused, named, rather than
// the machine's memory spent on them.
TEST_F(JoinTest, MetadataPastTheTotalBoundRefusesTheBookThatPassesIt) {
    // 300,000 statements each: either book joins alone, not both together.
    constexpr std::size_t kEach = 300000;
    // Each book gets 300,000 subjects. One alone stays under the 500,000 bound, but 600,000
    // together pass it, so the book that passes it is b.
    EpubBuilder a = EpubBuilder::Sample(Recipe("A", "Ann", "en"));
    a.Put("OEBPS/content.opf", WithSubjects("A", kEach));
    EpubBuilder b = EpubBuilder::Sample(Recipe("B", "Ann", "en"));
    b.Put("OEBPS/content.opf", WithSubjects("B", kEach));
    const auto pa = Make(dir, "a.epub", a), pb = Make(dir, "b.epub", b);
    const auto out = dir.File("joined.epub");
    ASSERT_EQ(RunJoin({"--output=" + out, pa}).status, 0) << "one book alone";
    const JoinRun run = RunJoin({"--output=" + out, pa, pb});
    EXPECT_EQ(run.status, 1);
    const std::string last = run.LastErrLine();
    EXPECT_NE(last.find("\"" + pb + "\""), std::string::npos) << last;
    EXPECT_NE(last.find("500,000"), std::string::npos) << last;
    // a must not be named on any line, because the bound is passed only when b is added.
    for (const auto& line : run.errLines)
        EXPECT_EQ(line.find("\"" + pa + "\""), std::string::npos) << "the first book fits: " << line;
}

struct UsageRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* expected;  // in the last line of standard error, or in standard output for --help
};

void PrintTo(const UsageRow& row, std::ostream* os) { *os << row.name; }

class CommandLineUsage : public ::testing::TestWithParam<UsageRow> {};

// Status 0 is help, whose text goes to standard output; every other status is checked against the
// last line of standard error.
TEST_P(CommandLineUsage, AnswersWithStatusAndReadableLine) {
    const JoinRun run = RunJoin(GetParam().args);
    EXPECT_EQ(run.status, GetParam().status);
    const std::string where = GetParam().status == 0 ? run.out : run.LastErrLine();
    EXPECT_NE(where.find(GetParam().expected), std::string::npos) << where;
}

// Status 2 marks usage errors. Options must be spelled in full (--out and --flat are refused),
// flags take no value, short options do not cluster, and a missing value is named. After -- every
// argument is a book, so --output there is a file name and no output is given.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineUsage,
    ::testing::Values(
        UsageRow{"help", {"--help"}, 0, "--output=OUT"},
        UsageRow{"no_inputs", {"--output=/tmp/x.epub"}, 2, "no books to join"},
        UsageRow{"no_output", {"a.epub"}, 2, "no output file"},
        UsageRow{
            "unknown_option", {"--frobnicate", "a.epub"}, 2, "unknown option \"--frobnicate\""},
        UsageRow{
            "bad_cover", {"--output=/tmp/x.epub", "--cover-from=x", "a.epub"}, 2, "book number"},
        UsageRow{"cover_out_of_range",
                 {"--output=/tmp/x.epub", "--cover-from=3", "a.epub"},
                 2,
                 "names no book"},
        UsageRow{"short_help", {"-h"}, 0, "--output=OUT"},
        UsageRow{"value_as_next_argument", {"--output", "/tmp/x.epub"}, 2, "no books to join"},
        UsageRow{"abbreviated_option",
                 {"--out=/tmp/x.epub", "a.epub"},
                 2,
                 "unknown option \"--out=/tmp/x.epub\""},
        UsageRow{"abbreviated_flag", {"--flat", "a.epub"}, 2, "unknown option \"--flat\""},
        UsageRow{
            "value_for_a_flag", {"--flat-toc=1", "a.epub"}, 2, "unknown option \"--flat-toc=1\""},
        UsageRow{"help_in_a_cluster", {"-hx", "a.epub"}, 2, "unknown option \"-hx\""},
        UsageRow{"unknown_short_option", {"-x", "a.epub"}, 2, "unknown option \"-x\""},
        UsageRow{"missing_value", {"a.epub", "--title"}, 2, "--title needs a value"},
        UsageRow{"books_after_double_dash",
                 {"--", "--output=/tmp/x.epub", "a.epub"},
                 2,
                 "no output file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
