// The engine's parts that work on bytes and strings: SHA-1, the font
// obfuscation keys, href resolution, the EPUB 2 head upgrade and the package
// document parser's refusals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "BookPath.h"
#include "Epub2Upgrade.h"
#include "FontObfuscation.h"
#include "PackageDocument.h"
#include "Sha1.h"
#include "Threads.h"

using namespace epubmerge;

namespace {

// Writes each digest byte as two lowercase hex digits, high nibble first, so byte 0xa9 gives "a9"
// and 20 bytes give 40 characters.
std::string Hex(const std::array<std::uint8_t, 20>& d) {
    static const char* h = "0123456789abcdef";
    std::string s;
    for (auto b : d) {
        s += h[b >> 4];
        s += h[b & 15];
    }
    return s;
}

// name labels the generated test; digest is the expected text exactly as Hex writes it.
struct Sha1Row {
    const char* name;
    std::string input;
    const char* digest;
};

// gtest prints a parameter through PrintTo. Printing only the row's name keeps the million-byte
// input out of failure messages.
void PrintTo(const Sha1Row& row, std::ostream* os) { *os << row.name; }

class Sha1Vectors : public ::testing::TestWithParam<Sha1Row> {};

TEST_P(Sha1Vectors, MatchesPublishedDigest) {
    EXPECT_EQ(Hex(Sha1(GetParam().input)), GetParam().digest);
}

// FIPS 180 examples, plus lengths around the 55/56/64-byte padding edges.
INSTANTIATE_TEST_SUITE_P(
    Fips, Sha1Vectors,
    ::testing::Values(
        Sha1Row{"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        Sha1Row{"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Sha1Row{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Sha1Row{"fox", "The quick brown fox jumps over the lazy dog",
                "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        Sha1Row{"million_a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        Sha1Row{"exactly_64", std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FontObfuscation, IdpfKeyIsSha1OfIdentifierWithoutWhiteSpace) {
    // OCF: white space inside the identifier does not count.
    const auto spaced = FontObfuscation::ForBook(ObfuscationAlgorithm::Idpf, " urn:uuid:abc\n");
    const auto plain = FontObfuscation::ForBook(ObfuscationAlgorithm::Idpf, "urn:uuid:abc");
    std::uint8_t a[1100] = {}, b[1100] = {};
    spaced.Apply(a, sizeof a, 0);
    plain.Apply(b, sizeof b, 0);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    // On zero bytes the output shows the key itself. The expectations below read it as the SHA-1
    // of the trimmed identifier, repeating every 20 bytes.
    const auto digest = Sha1("urn:uuid:abc");
    EXPECT_EQ(a[0], digest[0]);
    // Byte 21 uses key byte 21 % 20 = 1, and byte 1039, the last of the head, uses key byte 1039 %
    // 20 = 19.
    EXPECT_EQ(a[21], digest[1]);
    EXPECT_EQ(a[1039], digest[1039 % 20]);
    EXPECT_EQ(a[1040], 0) << "only the first 1040 bytes are obfuscated";
    EXPECT_EQ(plain.HeadLength(), 1040u);
}

TEST(FontObfuscation, AdobeKeyIsTheUuidBytesOverTheFirst1024) {
    // Here the key is the 16 bytes written as hex in the UUID, repeated over the first 1024 bytes.
    const auto key = FontObfuscation::ForBook(ObfuscationAlgorithm::Adobe,
                                              "urn:uuid:00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_TRUE(key.Valid());
    std::uint8_t data[1030] = {};
    key.Apply(data, sizeof data, 0);
    EXPECT_EQ(data[0], 0x00);
    EXPECT_EQ(data[1], 0x11);
    EXPECT_EQ(data[15], 0xff);
    EXPECT_EQ(data[16], 0x00);
    EXPECT_EQ(data[1023], 0xff);
    EXPECT_EQ(data[1024], 0x00);
    // An identifier that is not a urn:uuid gives no Adobe key.
    EXPECT_FALSE(
        FontObfuscation::ForBook(ObfuscationAlgorithm::Adobe, "isbn:9780000000000").Valid());
}

TEST(FontObfuscation, ApplyingInPiecesEqualsApplyingAtOnce) {
    // The output is streamed in whatever pieces libzip asks for.
    const auto key = FontObfuscation::ForBook(ObfuscationAlgorithm::Idpf, "urn:uuid:x");
    // Seven-byte pieces put the boundaries off both the 20-byte key period and the head's end: the
    // piece at 1036 covers bytes 1036 to 1042, across byte 1040.
    std::string whole(3000, '\x5a'), pieces = whole;
    key.Apply(reinterpret_cast<std::uint8_t*>(whole.data()), whole.size(), 0);
    // The last argument is the piece's offset in the whole stream. It must place each byte
    // correctly in the key and relative to the head's end.
    for (std::size_t at = 0; at < pieces.size(); at += 7)
        key.Apply(reinterpret_cast<std::uint8_t*>(pieces.data() + at),
                  std::min<std::size_t>(7, pieces.size() - at), at);
    EXPECT_EQ(whole, pieces);
}

// One href case. base is the entry the link appears in. path and fragment are expected only for a
// link that resolves and is not external.
struct HrefRow {
    const char* name;
    const char* base;
    const char* href;
    bool resolves;
    bool external;
    const char* path;
    const char* fragment;
};

void PrintTo(const HrefRow& row, std::ostream* os) { *os << row.name; }

class HrefResolution : public ::testing::TestWithParam<HrefRow> {};

TEST_P(HrefResolution, ResolvesAgainstTheDocument) {
    const HrefRow& r = GetParam();
    const auto link = ResolveHref(r.base, r.href);
    ASSERT_EQ(link.has_value(), r.resolves);
    if (!link) return;
    EXPECT_EQ(link->external, r.external);
    // External links carry no path or fragment to check.
    if (!r.external) {
        EXPECT_EQ(link->path, r.path);
        EXPECT_EQ(link->fragment, r.fragment);
    }
}

// The rows cover relative paths and dot segments, and percent-decoding ("my%20file" becomes "my
// file"). Links that leave the book's root or are absolute do not resolve. URL schemes count as
// external, and a colon after a slash stays part of the file name.
INSTANTIATE_TEST_SUITE_P(
    Table, HrefResolution,
    ::testing::Values(
        HrefRow{"sibling", "OEBPS/nav.xhtml", "text/c1.xhtml", true, false, "OEBPS/text/c1.xhtml",
                ""},
        HrefRow{"fragment", "OEBPS/nav.xhtml", "c1.xhtml#s1", true, false, "OEBPS/c1.xhtml", "s1"},
        HrefRow{"same_document", "OEBPS/text/c1.xhtml", "#note", true, false, "OEBPS/text/c1.xhtml",
                "note"},
        HrefRow{"parent", "OEBPS/text/nav.xhtml", "../images/a.png", true, false,
                "OEBPS/images/a.png", ""},
        HrefRow{"percent_encoded", "OPS/p.opf", "my%20file.xhtml", true, false, "OPS/my file.xhtml",
                ""},
        HrefRow{"root_opf", "book.opf", "OEBPS/c.html", true, false, "OEBPS/c.html", ""},
        HrefRow{"dot_segments", "a/b/p.opf", "./c/../d.xhtml", true, false, "a/b/d.xhtml", ""},
        HrefRow{"climbs_out", "OEBPS/p.opf", "../../etc/passwd", false, false, "", ""},
        HrefRow{"absolute_path", "OEBPS/p.opf", "/etc/passwd", false, false, "", ""},
        HrefRow{"http", "OEBPS/p.opf", "http://example.org/x", true, true, "", ""},
        HrefRow{"mailto", "OEBPS/p.opf", "mailto:a@b.c", true, true, "", ""},
        HrefRow{"colon_in_file_name", "OEBPS/p.opf", "text/a:b.xhtml", true, false,
                "OEBPS/text/a:b.xhtml", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntryNameRow {
    const char* name;
    const char* entry;
    bool safe;
};

void PrintTo(const EntryNameRow& row, std::ostream* os) { *os << row.name; }

class EntryNames : public ::testing::TestWithParam<EntryNameRow> {};

TEST_P(EntryNames, OnlyNamesThatStayInTheirFolderAreSafe) {
    EXPECT_EQ(IsSafeEntryName(GetParam().entry), GetParam().safe);
}

// Whole ".." and "." segments, the empty segment in "a//b", a leading slash and "..\x" are
// refused. "a/..b/c..d" shows that dots inside a segment are accepted, and so is a folder's
// trailing slash.
INSTANTIATE_TEST_SUITE_P(Table, EntryNames,
                         ::testing::Values(EntryNameRow{"plain", "OEBPS/text/c1.xhtml", true},
                                           EntryNameRow{"folder", "OEBPS/", true},
                                           EntryNameRow{"dot_dot", "OEBPS/../../x", false},
                                           EntryNameRow{"leading_dot_dot", "../x", false},
                                           EntryNameRow{"absolute", "/etc/x", false},
                                           EntryNameRow{"backslash", "..\\x", false},
                                           EntryNameRow{"dot_segment", "./x", false},
                                           EntryNameRow{"double_slash", "a//b", false},
                                           EntryNameRow{"dots_in_name", "a/..b/c..d", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UpgradeRow {
    const char* name;
    std::string before;
    std::string after;
};

void PrintTo(const UpgradeRow& row, std::ostream* os) { *os << row.name; }

class Epub2HeadUpgrade : public ::testing::TestWithParam<UpgradeRow> {};

TEST_P(Epub2HeadUpgrade, ChangesOnlyDoctypeAndContentTypeMeta) {
    const auto upgraded = UpgradeEpub2Head(GetParam().before);
    EXPECT_EQ(upgraded.text, GetParam().after);
    // changed must be true exactly when the text was altered, so rows whose before and after match
    // also check that it stays false.
    EXPECT_EQ(upgraded.changed, GetParam().before != GetParam().after);
}

const std::string kXmlDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// The XHTML 1.1 DOCTYPE that the first row expects to become "<!DOCTYPE html>".
const std::string kXhtml11 =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">";

// The Content-Type meta goes in any letter case and quoting, and a '>' inside a quoted value does
// not end its tag. Other metas, an HTML5 head and a DOCTYPE with an internal subset stay as they
// are.
INSTANTIATE_TEST_SUITE_P(
    Table, Epub2HeadUpgrade,
    ::testing::Values(
        UpgradeRow{
            "doctype_and_meta",
            kXmlDecl + kXhtml11 +
                "\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                "  <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
                "  <title>T</title>\n</head>",
            kXmlDecl + "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
                       "  <title>T</title>\n</head>"},
        UpgradeRow{"meta_case_and_quotes",
                   "<html><head><META HTTP-EQUIV='content-type' "
                   "CONTENT='text/html'></META><title>T</title></head>",
                   "<html><head><title>T</title></head>"},
        UpgradeRow{"other_meta_kept",
                   "<html><head><meta name=\"http-equiv\" content=\"Content-Type\"/><meta "
                   "http-equiv=\"refresh\" "
                   "content=\"5\"/></head>",
                   "<html><head><meta name=\"http-equiv\" content=\"Content-Type\"/><meta "
                   "http-equiv=\"refresh\" "
                   "content=\"5\"/></head>"},
        UpgradeRow{"gt_inside_quotes",
                   "<html><head><meta content=\"a>b\" "
                   "http-equiv=\"Content-Type\"/><title>x</title></head>",
                   "<html><head><title>x</title></head>"},
        UpgradeRow{"html5_untouched",
                   kXmlDecl + "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/></head>",
                   kXmlDecl + "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/></head>"},
        UpgradeRow{"internal_subset_kept",
                   "<!DOCTYPE html [ <!ENTITY nbsp \"&#160;\"> ]>\n<html><head></head>",
                   "<!DOCTYPE html [ <!ENTITY nbsp \"&#160;\"> ]>\n<html><head></head>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Epub2HeadUpgrade, HeadEndsAtCloseTagOrBody) {
    // The head ends after </head>: 6 + 6 + 8 + 7 = 27 bytes for <html>, <head>, <title/> and
    // </head>.
    EXPECT_EQ(HeadLength("<html><head><title/></head><body><p/></body>"), 27u);
    // Tags match in any letter case: 6 + 6 + 7 = 19.
    EXPECT_EQ(HeadLength("<html><HEAD></HEAD>"), 19u);
    // Without a head, the head ends where <body> starts, after the 6 bytes of <html>. With
    // neither, it is the whole 13-byte text.
    EXPECT_EQ(HeadLength("<html><body>x"), 6u);
    EXPECT_EQ(HeadLength("<html>no head"), 13u);
}

struct OpfErrorRow {
    const char* name;
    std::string xml;
    const char* detail;                   // expected inside the message
    std::optional<std::uint64_t> offset;  // where parsing stopped; none for a missing part
};

void PrintTo(const OpfErrorRow& row, std::ostream* os) { *os << row.name; }

class PackageDocumentRefusals : public ::testing::TestWithParam<OpfErrorRow> {};

// Each refusal must be a MergeError with the BadPackageDocument code, naming the book and the
// entry passed in.
TEST_P(PackageDocumentRefusals, NameTheBookTheEntryAndTheFault) {
    Warnings warnings;
    try {
        ParsePackageDocument(GetParam().xml, "OEBPS/content.opf", "b.epub", warnings);
        // Reached only when no exception is thrown.
        FAIL() << "accepted";
    } catch (const MergeError& e) {
        EXPECT_EQ(e.Code(), ErrorCode::BadPackageDocument);
        EXPECT_EQ(e.Book(), "b.epub");
        EXPECT_EQ(e.Entry(), "OEBPS/content.opf");
        EXPECT_NE(e.Message().find(GetParam().detail), std::string::npos) << e.Message();
        EXPECT_EQ(e.Offset(), GetParam().offset);
    }
}

// Offsets count bytes from the start. In "<package version=3.0/>" byte 17 is the unquoted 3, and
// in the mismatched row byte 35 is the s of "</spine>". Missing elements carry no offset.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageDocumentRefusals,
    ::testing::Values(
        OpfErrorRow{"not_xml", "<package><manifest>", "at offset 18", 18},
        OpfErrorRow{"mismatched_end_tag", "<package version=\"3.0\"><manifest></spine></package>",
                    "at offset 35", 35},
        OpfErrorRow{"unquoted_attribute", "<package version=3.0/>", "at offset 17", 17},
        OpfErrorRow{"wrong_root", "<ncx/>", "no <package>", std::nullopt},
        OpfErrorRow{"no_manifest", "<package version=\"3.0\"><spine/></package>", "no <manifest>",
                    std::nullopt},
        OpfErrorRow{"no_spine", "<package version=\"3.0\"><manifest/></package>", "no <spine>",
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The EPUB 2 part puts opf: and dc: prefixes on every element, so the elements must be found
// whatever prefix they carry.
TEST(PackageDocument, ReadsPrefixedEpub2AndRefinedEpub3Metadata) {
    Warnings warnings;
    const auto epub2 = ParsePackageDocument(
        "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "version=\"2.0\" unique-identifier=\"id\"><opf:metadata>"
        "<dc:identifier>isbn:1</dc:identifier><dc:identifier id=\"id\"> urn:uuid:9 </dc:identifier>"
        "<dc:creator opf:role=\"edt\" opf:file-as=\"B, A\">A B</dc:creator><dc:title>T2</dc:title>"
        "<opf:meta name=\"cover\" content=\"img\"/></opf:metadata>"
        "<opf:manifest><opf:item id=\"img\" href=\"i.png\" "
        "media-type=\"image/png\"/></opf:manifest>"
        "<opf:spine><opf:itemref idref=\"img\" linear=\"no\"/></opf:spine></opf:package>",
        "x/p.opf", "b", warnings);
    EXPECT_EQ(epub2.majorVersion, 2);
    // The identifier whose id equals unique-identifier wins over the first one, and its
    // surrounding spaces are trimmed.
    EXPECT_EQ(epub2.uniqueIdentifier, "urn:uuid:9");
    EXPECT_EQ(epub2.coverItemId, "img");
    ASSERT_EQ(epub2.spine.size(), 1u);
    EXPECT_FALSE(epub2.spine[0].linear);
    // Manifest hrefs resolve against the package document's folder: i.png in x/p.opf becomes
    // x/i.png.
    EXPECT_EQ(epub2.manifest[0].link.path, "x/i.png");

    const auto epub3 = ParsePackageDocument(
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"u\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier "
        "id=\"u\">id</dc:identifier>"
        "<dc:title id=\"sub\">Subtitle</dc:title><dc:title id=\"main\">Main</dc:title>"
        "<meta refines=\"#sub\" property=\"title-type\">subtitle</meta>"
        "<meta refines=\"#main\" property=\"title-type\">main</meta>"
        "<dc:creator id=\"c\">C</dc:creator><meta refines=\"#c\" property=\"role\">ill</meta>"
        "<meta property=\"rendition:layout\">pre-paginated</meta></metadata>"
        "<manifest><item id=\"a\" href=\"a.xhtml\" "
        "media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"a\"/></spine></package>",
        "p.opf", "b", warnings);
    EXPECT_EQ(epub3.majorVersion, 3);
    // The title refined as main is chosen even though the subtitle comes first.
    EXPECT_EQ(epub3.title, "Main");
    // Rendition properties are kept by name, without their rendition: prefix.
    EXPECT_EQ(epub3.rendition.at("layout"), "pre-paginated");
}

}  // namespace

namespace {

// The clean-up handler must never run on a helper thread while the joining
// thread changes the hidden file's name: every helper blocks its signals,
// and starting one leaves the starter's own mask as it was.
TEST(HelperThreads, StartWithTheCleanupSignalsBlocked) {
    sigset_t before, after, helper;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    // The starter must not already block these signals. Otherwise the check that its mask was left
    // unchanged would prove nothing.
    for (int s : kCleanupSignals) ASSERT_FALSE(sigismember(&before, s)) << s;
    // The helper records its own mask from inside the thread. The join below makes that write
    // visible before helper is read.
    std::thread t = StartHelperThread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &helper); });
    t.join();
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int s : kCleanupSignals) {
        EXPECT_TRUE(sigismember(&helper, s)) << "signal " << s << " reaches a helper";
        EXPECT_FALSE(sigismember(&after, s)) << "signal " << s << " stayed blocked in the starter";
    }
}

TEST(HelperThreads, FailuresBecomeAnErrnoAndAFewWords) {
    // Wraps any thrown value, not only exceptions, into an exception_ptr.
    const auto of = [](auto e) { return std::make_exception_ptr(e); };
    EXPECT_EQ(ErrnoOf(of(std::bad_alloc())), ENOMEM);
    EXPECT_EQ(ReasonOf(of(std::bad_alloc())), "out of memory");
    // A system_error passes its own errno through. Any other std::exception maps to EIO with its
    // what() text, and a thrown non-exception such as 42 maps to EIO with a fixed reason.
    EXPECT_EQ(ErrnoOf(of(std::system_error(EAGAIN, std::generic_category()))), EAGAIN);
    EXPECT_EQ(ErrnoOf(of(std::runtime_error("odd"))), EIO);
    EXPECT_EQ(ReasonOf(of(std::runtime_error("odd"))), "odd");
    EXPECT_EQ(ErrnoOf(of(42)), EIO);
    EXPECT_EQ(ReasonOf(of(42)), "an unknown failure");
}

}  // namespace
