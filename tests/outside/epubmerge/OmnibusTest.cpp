// A joined book gives its books back (foliobind-join --split) and, joined
// again, joins as its books: the records it keeps under META-INF/foliobind/,
// what they cost epubcheck (nothing), and the refusals of books that were
// not joined or were changed after their join.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "BookRecords.h"
#include "EpubBuilder.h"
#include "FontObfuscation.h"
#include "MergeTestSupport.h"
#include "OmnibusSplit.h"
#include "OmnibusTestSupport.h"

namespace {

using epubmerge::FontObfuscation;
using epubmerge::ObfuscationAlgorithm;

// Writes the book at a name inside the scratch folder and gives back its path, first creating any
// folders the name holds, so names such as "a/book.epub" work.
std::string Make(const ScratchDir& dir, const std::string& name, const EpubBuilder& book) {
    const std::string path = dir.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    book.Write(path);
    return path;
}

// Builds a book recipe from its EPUB version (2 or 3), title and unique identifier; `extra` is raw
// package metadata added as it is, empty by default.
EpubBuilder::BookRecipe Recipe(int version, const std::string& title, const std::string& uid,
                               const std::string& extra = "") {
    EpubBuilder::BookRecipe r;
    r.version = version;
    r.title = title;
    r.uid = uid;
    r.extraMetadata = extra;
    return r;
}

// Gives 5000 bytes of a fixed pattern, the same on every call; each byte is reduced modulo 251, so
// every value stays below 251.
std::string FontBytes() {
    std::string font(5000, '\0');
    for (std::size_t i = 0; i < font.size(); ++i)
        font[i] = static_cast<char>((i * 7919 + 13) % 251);
    return font;
}

EpubBuilder BookWithFont(const std::string& uid, const char* algorithmUri,
                         ObfuscationAlgorithm algorithm) {
    EpubBuilder b = EpubBuilder::Sample(Recipe(3, "Fonts", uid));
    std::string font = FontBytes();
    FontObfuscation::ForBook(algorithm, uid)
        .Apply(reinterpret_cast<std::uint8_t*>(font.data()), font.size(), 0);
    b.Put("OEBPS/fonts/f.otf", font);
    b.Edit("OEBPS/content.opf", "  </manifest>",
           "    <item id=\"font\" href=\"fonts/f.otf\" "
           "media-type=\"application/vnd.ms-opentype\"/>\n  </manifest>");
    b.Put("META-INF/encryption.xml",
          std::string("<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                      "<enc:EncryptionMethod Algorithm=\"") +
              algorithmUri +
              "\"/><enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/f.otf\"/>"
              "</enc:CipherData></enc:EncryptedData></encryption>");
    return b;
}

// Runs the split in-process with the given options and gives back its status. Every line it wrote
// to its error stream is read, and `lastLine` ends up holding the final one. When nothing was
// written, `lastLine` keeps whatever it held before, which matters when a test reuses one string
// across calls.
int Split(const std::string& omnibus, const std::string& folder, std::string& lastLine,
          bool force = false) {
    epubmerge::SplitOptions options;
    options.omnibus = omnibus;
    options.folder = folder;
    options.force = force;
    std::ostringstream err;
    const int status = epubmerge::SplitAndReport(options, err);
    std::istringstream lines(err.str());
    for (std::string line; std::getline(lines, line);) lastLine = line;
    return status;
}

// ---- Split gives each book back as it was joined ----

struct SplitRow {
    // The row's label: it names the instantiated test and is what `PrintTo` prints.
    const char* name;
    // Makes the books in the folder; gives back their paths in order.
    std::function<std::vector<std::string>(const ScratchDir&)> books;
    // The file names the split gives them, in order.
    std::vector<std::string> splitNames;
};

// Lets gtest print a row by its label instead of dumping the struct's bytes in failure messages.
void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }

// Each row builds its own books, joins them in order, splits the result and compares every book it
// gets back with its input.
class OmnibusSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(OmnibusSplit, GivesEveryBookBackAsItWasJoined) {
    // A fresh scratch folder for each row, so that the split folder starts out absent.
    ScratchDir dir;
    const auto books = GetParam().books(dir);
    const std::string omnibus = dir.File("omnibus.epub");
    std::vector<std::string> args{"--output=" + omnibus};
    args.insert(args.end(), books.begin(), books.end());
    // The inputs are joined in the order the row gives them; that order is also the order of the
    // records' books and of `splitNames`.
    const JoinRun join = RunJoin(args);
    ASSERT_EQ(join.status, 0) << join.LastErrLine();

    std::string last;
    // The split creates the "split" folder itself; nothing makes it beforehand.
    ASSERT_EQ(Split(omnibus, dir.File("split"), last), 0) << last;
    std::vector<std::string> written;
    // Folder iteration order is unspecified, so both lists are sorted before they are compared as
    // sets of names.
    for (const auto& e : std::filesystem::directory_iterator(dir.File("split")))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> wanted = GetParam().splitNames;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(written, wanted);
    const auto records = ReadRecords(omnibus);
    // The records keep one book per input; the loop below pairs `books[i]` with `records.books[i]`
    // and with the unsorted `splitNames[i]`.
    ASSERT_EQ(records.books.size(), books.size());
    for (std::size_t i = 0; i < books.size(); ++i)
        ExpectSameBook(books[i], dir.File("split/" + GetParam().splitNames[i]), records.books[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Books, OmnibusSplit,
    ::testing::Values(
        SplitRow{"Epub3AndUpgradedEpub2",
                 [](const ScratchDir& d) {
                     // An EPUB 3 book, and an EPUB 2 book with an `align` attribute edited into
                     // its first chapter. The EPUB 2 book's documents are changed on the way in,
                     // so only its content is compared, not its stored bytes.
                     return std::vector<std::string>{
                         Make(d, "three.epub",
                              EpubBuilder::Sample(Recipe(3, "Three", "urn:uuid:3"))),
                         Make(d, "two.epub",
                              EpubBuilder::Sample(Recipe(2, "Two", "urn:uuid:2"))
                                  .Edit("OEBPS/text/c1.xhtml", "<p id", "<p align=\"center\" id"))};
                 },
                 {"three.epub", "two.epub"}},
        SplitRow{"ObfuscatedFontsOfBothSchemes",
                 [](const ScratchDir& d) {
                     return std::vector<std::string>{
                         Make(d, "idpf.epub",
                              BookWithFont("urn:uuid:aaaaaaaa-1111-4111-8111-111111111111",
                                           epubmerge::kIdpfObfuscationUri,
                                           ObfuscationAlgorithm::Idpf)),
                         Make(d, "adobe.epub",
                              BookWithFont("urn:uuid:bbbbbbbb-2222-4222-8222-222222222222",
                                           epubmerge::kAdobeObfuscationUri,
                                           ObfuscationAlgorithm::Adobe))};
                 },
                 {"idpf.epub", "adobe.epub"}},
        // What the join leaves out comes back too: a folder entry, a name
        // that points outside the book, a name that is not ASCII.
        SplitRow{"EntriesTheJoinLeavesOut",
                 [](const ScratchDir& d) {
                     // The odd book carries an empty folder entry, a name that climbs out with
                     // "../", and a name with a two-byte UTF-8 character and a literal "%41",
                     // which must not be percent-decoded.
                     return std::vector<std::string>{
                         Make(d, "odd.epub",
                              EpubBuilder::Sample(Recipe(3, "Odd", "urn:uuid:4"))
                                  .Put("OEBPS/images/", "")
                                  .Put("../outside.txt", "escape")
                                  .Put("OEBPS/caf\xc3\xa9 %41.txt", "accents")),
                         Make(d, "plain.epub",
                              EpubBuilder::Sample(Recipe(3, "Plain", "urn:uuid:5")))};
                 },
                 {"odd.epub", "plain.epub"}},
        // Two books of one file name come back under two names.
        SplitRow{"BooksOfOneName",
                 [](const ScratchDir& d) {
                     // Both inputs are called book.epub in different folders; the second comes
                     // back with " (2)" before the extension.
                     return std::vector<std::string>{
                         Make(d, "a/book.epub", EpubBuilder::Sample(Recipe(3, "A", "urn:uuid:6"))),
                         Make(d, "b/book.epub", EpubBuilder::Sample(Recipe(2, "B", "urn:uuid:7")))};
                 },
                 {"book.epub", "book (2).epub"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals: nothing is written, and the last line says what to do ----

struct RefusalRow {
    // Label for the test name and for `PrintTo`.
    const char* name;
    // Changes the joined book at the path (or replaces it).
    std::function<void(const std::string& omnibus, const ScratchDir& dir)> change;
    const char* because;  // in the last line
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class OmnibusRefusal : public ::testing::TestWithParam<RefusalRow> {};

// Joins two fresh books, damages or replaces the result as the row says, then expects the split to
// fail. Failure here means status 1, a last line naming both the reason and omnibus.epub, and a
// split folder that is absent or empty.
TEST_P(OmnibusRefusal, RefusesWithOneLineAndWritesNothing) {
    ScratchDir dir;
    const std::string a = Make(dir, "a.epub", EpubBuilder::Sample(Recipe(3, "A", "urn:uuid:a")));
    const std::string b = Make(dir, "b.epub", EpubBuilder::Sample(Recipe(2, "B", "urn:uuid:b")));
    const std::string omnibus = dir.File("omnibus.epub");
    // The join must succeed before any change, so a refusal can only come from the row's change.
    ASSERT_EQ(RunJoin({"--output=" + omnibus, a, b}).status, 0);
    GetParam().change(omnibus, dir);
    std::string last;
    EXPECT_EQ(Split(omnibus, dir.File("split"), last), 1);
    EXPECT_NE(last.find(GetParam().because), std::string::npos) << last;
    EXPECT_NE(last.find("omnibus.epub"), std::string::npos) << last;
    // Either outcome counts as nothing written: the split may fail before making the folder, or
    // after making it but before writing a book.
    const bool nothing = !std::filesystem::exists(dir.File("split")) ||
                         std::filesystem::is_empty(dir.File("split"));
    EXPECT_TRUE(nothing);
}

// Edits the records entry as plain text: only the first occurrence of `from` becomes `to`, and the
// entry is then written back through libzip. When `from` is absent, the helper fails the test and
// returns without changing anything.
void ReplaceRecords(const std::string& omnibus, const std::string& from, const std::string& to) {
    std::string xml = ZipView(omnibus).Read(epubmerge::kRecordsEntry);
    const auto at = xml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    xml.replace(at, from.size(), to);
    ReplaceEntry(omnibus, epubmerge::kRecordsEntry, xml);
}

// One reason serves every row where the book no longer matches its records.
constexpr const char* kChanged = "changed after Foliobind joined it";

INSTANTIATE_TEST_SUITE_P(
    Books, OmnibusRefusal,
    ::testing::Values(
        RefusalRow{"NotJoined",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // The joined book is overwritten with an ordinary sample, which carries no
                       // records.
                       EpubBuilder::Sample().Write(omnibus);
                   },
                   "not a book Foliobind joined"},
        RefusalRow{"NotAZip",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // Overwrites the joined book with bytes that hold no ZIP structure at all.
                       WriteFile(omnibus, "plain text, no archive");
                   },
                   "not a ZIP archive"},
        RefusalRow{"ChapterEdited",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // Content of a chapter that the records describe is replaced.
                       ReplaceEntry(omnibus, "book01/OEBPS/text/c1.xhtml", "<p>edited</p>");
                   },
                   kChanged},
        RefusalRow{"EntryAdded",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // An entry the records do not know is added inside the second book's
                       // folder.
                       ReplaceEntry(omnibus, "book02/OEBPS/new.xhtml", "<p>new</p>");
                   },
                   kChanged},
        RefusalRow{"EntryRemoved",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // An entry the records list is deleted.
                       RemoveEntry(omnibus, "book01/OEBPS/style.css");
                   },
                   kChanged},
        RefusalRow{"PackageEdited",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // The joined package document gains one trailing newline, the smallest
                       // change to it.
                       std::string opf = ZipView(omnibus).Read("content.opf");
                       ReplaceEntry(omnibus, "content.opf", opf + "\n");
                   },
                   kChanged},
        RefusalRow{"RecordsNotXml",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // The records entry is cut off inside an attribute, so it no longer parses
                       // as XML.
                       ReplaceEntry(omnibus, epubmerge::kRecordsEntry, "<foliobind-books version=");
                   },
                   "not well-formed"},
        RefusalRow{"RecordsOfALaterVersion",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // The records then claim a format version newer than the one this split
                       // reads.
                       ReplaceRecords(omnibus, "version=\"1\"", "version=\"2\"");
                   },
                   "version 2"},
        RefusalRow{"RecordsWithABadNumber",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // Prefixing "x" to the first `method` value leaves a value that is not a
                       // number.
                       ReplaceRecords(omnibus, "method=\"", "method=\"x");
                   },
                   "records are damaged"},
        RefusalRow{"RecordsPointingOutside",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // The first kept-copy path then climbs out of its folder.
                       ReplaceRecords(omnibus, "kept=\"META-INF/foliobind/", "kept=\"../");
                   },
                   "records are damaged"},
        RefusalRow{"RecordsWithoutBooks",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // A well-formed records root with no books at all.
                       ReplaceEntry(omnibus, epubmerge::kRecordsEntry,
                                    "<foliobind-books version=\"1\"/>");
                   },
                   "records are damaged"},
        RefusalRow{"RecordsNamingAnEntryTwice",
                   [](const std::string& omnibus, const ScratchDir&) {
                       // Two entries then name the same kept copy, 0. That inconsistency is
                       // reported as a change to the book, not as damaged records.
                       ReplaceRecords(omnibus, "kept=\"META-INF/foliobind/book01/1\"",
                                      "kept=\"META-INF/foliobind/book01/0\"");
                   },
                   kChanged}),
    [](const auto& info) { return std::string(info.param.name); });

// A book already in the split folder stops the whole split unless it is forced. Without force, the
// existing file stays and no other book is written. With force, the file is replaced by the book
// as it was joined.
TEST(OmnibusSplitFolder, ReplacesABookAlreadyThereOnlyWhenForced) {
    ScratchDir dir;
    const std::string a = Make(dir, "a.epub", EpubBuilder::Sample(Recipe(3, "A", "urn:uuid:a")));
    const std::string b = Make(dir, "b.epub", EpubBuilder::Sample(Recipe(3, "B", "urn:uuid:b")));
    const std::string omnibus = dir.File("omnibus.epub");
    ASSERT_EQ(RunJoin({"--output=" + omnibus, a, b}).status, 0);
    std::filesystem::create_directories(dir.File("split"));
    WriteFile(dir.File("split/b.epub"), "mine");
    std::string last;
    EXPECT_EQ(Split(omnibus, dir.File("split"), last), 1);
    EXPECT_NE(last.find("--force"), std::string::npos) << last;
    EXPECT_EQ(ReadFile(dir.File("split/b.epub")), "mine");
    // a.epub has no clash, yet it is not written either: the refusal comes before any book is
    // written.
    EXPECT_FALSE(std::filesystem::exists(dir.File("split/a.epub")));
    EXPECT_EQ(Split(omnibus, dir.File("split"), last, true), 0) << last;
    EXPECT_NE(ReadFile(dir.File("split/b.epub")), "mine");
    // b.epub was the second input, so its records are `books[1]`.
    ExpectSameBook(b, dir.File("split/b.epub"), ReadRecords(omnibus).books[1]);
    // Only the books: no hidden file is left beside them.
    EXPECT_EQ(ScratchDirNames(dir.File("split")), (std::vector<std::string>{"a.epub", "b.epub"}));
}

// A book one of whose entries only libzip can read (bzip2, which EPUB does
// not allow) is recompressed on its way in: it could not be given back as it
// was, so the joined book keeps no records at all, not even of the others.
TEST(OmnibusRecords, NoneWhenABookCannotBeGivenBackAsItWas) {
    // Builds a book, adds a bzip2-compressed entry to it through libzip, joins it after a plain
    // book, and expects a joined book that has no records and that the split refuses as not
    // joined.
    ScratchDir dir;
    const std::string odd = Make(dir, "odd.epub", EpubBuilder::Sample(Recipe(3, "O", "urn:uuid:o")));
    {
        int error = 0;
        zip_t* z = zip_open(odd.c_str(), 0, &error);
        ASSERT_TRUE(z);
        const std::string text(5000, 'b');
        // `zip_source_buffer` is called with its last argument set to 1, so libzip takes ownership
        // of this buffer and frees it.
        void* copy = std::malloc(text.size());
        std::memcpy(copy, text.data(), text.size());
        const zip_int64_t i =
            zip_file_add(z, "OEBPS/extra.txt", zip_source_buffer(z, copy, text.size(), 1), 0);
        ASSERT_GE(i, 0);
        // The entry must be switched to bzip2 before `zip_close`, which is when libzip compresses
        // and writes it.
        ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_BZIP2, 0), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    const std::string plain =
        Make(dir, "plain.epub", EpubBuilder::Sample(Recipe(2, "P", "urn:uuid:p")));
    const std::string omnibus = dir.File("omnibus.epub");
    ASSERT_EQ(RunJoin({"--output=" + omnibus, plain, odd}).status, 0);
    // `rfind(prefix, 0) == 0` tests whether the name starts with the prefix; no entry may start
    // with the records folder.
    for (const auto& name : ZipView(omnibus).Names())
        EXPECT_NE(name.rfind(epubmerge::kRecordsFolder, 0), 0u) << name;
    std::string last;
    EXPECT_EQ(Split(omnibus, dir.File("split"), last), 1);
    EXPECT_NE(last.find("not a book Foliobind joined"), std::string::npos) << last;
}

// ---- Joining a joined book joins its books ----

std::string Series(int position) {
    // Metadata that makes a book the `position`-th member of a collection called "Saga". Its
    // rights and source texts also differ per position, so a joined book's lists of these show
    // every member.
    return "<meta property=\"belongs-to-collection\" id=\"c\">Saga</meta>"
           "<meta refines=\"#c\" property=\"collection-type\">series</meta>"
           "<meta refines=\"#c\" property=\"group-position\">" +
           std::to_string(position) +
           "</meta><dc:rights>Rights " + std::to_string(position) +
           "</dc:rights><dc:source>urn:isbn:97800000000" + std::to_string(position) +
           "</dc:source>";
}

// Four books, saga1.epub to saga4.epub in `books[0..3]`. Part 3 is EPUB 2 and the rest are EPUB 3,
// and each has its own author and series position.
struct Saga {
    ScratchDir dir;
    std::vector<std::string> books;
    Saga() {
        for (int i = 1; i <= 4; ++i) {
            EpubBuilder::BookRecipe r = Recipe(i == 3 ? 2 : 3, "Saga Part " + std::to_string(i),
                                               "urn:uuid:saga-" + std::to_string(i), Series(i));
            r.author = "Author " + std::to_string(i);
            books.push_back(Make(dir, "saga" + std::to_string(i) + ".epub", EpubBuilder::Sample(r)));
        }
    }
};

// What a reader's library and its table of contents show of a joined book,
// and its books' files.
std::vector<std::string> Shown(const std::string& path) {
    // Lists, in document order, the package's titles, creators, descriptions, sources, rights and
    // series metadata. It then adds each top-level entry of the nav table of contents with its
    // link, and every entry name starting with "book". Two joined books compare equal only when
    // all three agree.
    const ZipView zip(path);
    const auto opf = zip.Xml("content.opf");
    std::vector<std::string> shown;
    for (const char* query :
         {"//*[local-name()='title']", "//*[local-name()='creator']",
          "//*[local-name()='description']", "//*[local-name()='source']",
          "//*[local-name()='rights']", "//*[local-name()='meta'][@property='group-position']",
          "//*[local-name()='meta'][@property='belongs-to-collection']"})
        for (const auto& n : opf.select_nodes(query))
            shown.push_back(std::string(query) + " = " + n.node().text().get());
    const auto nav = zip.Xml("nav.xhtml");
    for (const auto& n : nav.select_nodes("//*[local-name()='nav'][@*[local-name()='type']='toc']"
                                          "/*[local-name()='ol']/*[local-name()='li']/*[local-name()='a']"))
        shown.push_back(std::string("toc: ") + n.node().text().get() + " -> " +
                        n.node().attribute("href").value());
    for (const auto& name : zip.Names())
        if (name.rfind("book", 0) == 0) shown.push_back("file: " + name);
    return shown;
}

// A joined book given among the inputs is taken apart into its books. Joining books 1, then the
// join of books 2 and 3, then book 4 must show exactly what a flat join of all four shows.
TEST(JoinedBookAmongInputs, JoinsAsItsBooks) {
    Saga saga;
    const std::string inner = saga.dir.File("middle.epub"), nested = saga.dir.File("nested.epub"),
                      flat = saga.dir.File("flat.epub");
    ASSERT_EQ(RunJoin({"--output=" + inner, saga.books[1], saga.books[2]}).status, 0);
    const JoinRun run = RunJoin({"--output=" + nested, saga.books[0], inner, saga.books[3]});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    // Unchanged inner books bring no warning; the next test changes one and expects exactly one.
    EXPECT_EQ(run.WarningCount(), 0) << run.LastErrLine();
    ASSERT_EQ(RunJoin({"--output=" + flat, saga.books[0], saga.books[1], saga.books[2],
                       saga.books[3]})
                  .status,
              0);
    const auto shown = Shown(nested);
    EXPECT_EQ(shown, Shown(flat));
    // The joined title names the whole range of parts.
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "//*[local-name()='title'] = Saga 1\u20134"),
              shown.end());
    // No temporary folder is left behind, and the books come apart again.
    std::string last;
    ASSERT_EQ(Split(nested, saga.dir.File("split"), last), 0) << last;
    // The nested join keeps records of all four original books, not of the three inputs it was
    // given, so each split book is compared with its original file.
    const auto records = ReadRecords(nested);
    for (int i = 0; i < 4; ++i)
        ExpectSameBook(saga.books[i], saga.dir.File("split/saga" + std::to_string(i + 1) + ".epub"),
                       records.books[i]);
}

// Once one entry of the inner joined book has changed, that book is joined as one ordinary book.
// The warning names the file, the reason and the changed entry.
TEST(JoinedBookAmongInputs, ChangedAfterItsJoinJoinsAsOneBookWithAWarning) {
    Saga saga;
    const std::string inner = saga.dir.File("middle.epub"), nested = saga.dir.File("nested.epub");
    ASSERT_EQ(RunJoin({"--output=" + inner, saga.books[1], saga.books[2]}).status, 0);
    // Appending a newline is enough to make the entry differ from what the records hold.
    ReplaceEntry(inner, "book01/OEBPS/text/c1.xhtml",
                 ZipView(inner).Read("book01/OEBPS/text/c1.xhtml") + "\n");
    const JoinRun run = RunJoin({"--output=" + nested, saga.books[0], inner, saga.books[3]});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    ASSERT_EQ(run.WarningCount(), 1);
    EXPECT_NE(run.errLines[0].find("middle.epub"), std::string::npos) << run.errLines[0];
    EXPECT_NE(run.errLines[0].find("changed after its join"), std::string::npos) << run.errLines[0];
    EXPECT_NE(run.errLines[0].find("book01/OEBPS/text/c1.xhtml"), std::string::npos)
        << run.errLines[0];
    const ZipView zip(nested);
    // The inner book is the second input, so its own prefixed entries now sit under book02/.
    EXPECT_TRUE(zip.Has("book02/book01/OEBPS/text/c1.xhtml"));
    // Only three books were joined, so no fourth book folder exists.
    EXPECT_FALSE(zip.Has("book04/OEBPS/text/c1.xhtml"));
}

// ---- The records cost epubcheck nothing ----

TEST(OmnibusRecords, EpubcheckSaysNothingAboutThem) {
    ScratchDir dir;
    const std::string omnibus = dir.File("omnibus.epub");
    const JoinRun run = RunJoin(
        {"--output=" + omnibus, Make(dir, "three.epub", EpubBuilder::Sample(Recipe(3, "T", "urn:uuid:t"))),
         Make(dir, "two.epub", EpubBuilder::Sample(Recipe(2, "W", "urn:uuid:w"))),
         Make(dir, "font.epub",
              BookWithFont("urn:uuid:cccccccc-3333-4333-8333-333333333333",
                           epubmerge::kIdpfObfuscationUri, ObfuscationAlgorithm::Idpf))});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    // Records of every kind are there: kept copies, a patch, a re-keyed font.
    const auto names = ZipView(omnibus).Names();
    // True when some entry inside the records folder ends with `suffix`.
    auto has = [&](const std::string& suffix) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.rfind(epubmerge::kRecordsFolder, 0) == 0 && n.ends_with(suffix);
        });
    };
    // Entries ending in ".zst" are the kept copies, so at least one kept copy is present.
    EXPECT_TRUE(has(".zst"));
    EXPECT_TRUE(has("books.xml"));
    // The records note that the font was re-keyed under the IDPF scheme.
    EXPECT_NE(ZipView(omnibus).Read(epubmerge::kRecordsEntry).find("font=\"idpf\""),
              std::string::npos);
    // With usage messages: the records must not bring even those.
    const std::string output = RunEpubcheckWithUsage(omnibus);
    // Either of the two summary forms counts as a clean report.
    EXPECT_TRUE(output.find("No errors or warnings detected") != std::string::npos ||
                output.find("Messages: 0 fatals / 0 errors / 0 warnings") != std::string::npos)
        << output;
    // Not a single message may refer to the records' folder by name.
    EXPECT_EQ(output.find("foliobind"), std::string::npos) << output;
}

}  // namespace
