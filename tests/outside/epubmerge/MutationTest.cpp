// Mutated books, each joined after a good one: the join either gives a whole
// book (exit 0) or refuses with one readable line and writes nothing (exit 1).
// Deterministic: every mutation comes from a fixed seed, printed on failure.
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <random>

#include "EpubBuilder.h"
#include "MergeTestSupport.h"
#include "SafeText.h"
#include "XmlCheck.h"
#include "ZipBytes.h"

namespace {

using Rng = std::mt19937;

// Returns a uniform index in [0, n), or 0 when n is 0, so callers never build a distribution over
// an empty range. The result is only a valid index when n is above 0.
std::size_t Below(Rng& rng, std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Values that have broken readers of package documents and navigation.
const std::vector<std::string>& HostileValues() {
    // Built once on first call and shared by both replacing mutations, which draw one of these
    // strings for an attribute value or a run of text.
    static const std::vector<std::string> values = {"",
                                                    "../../../etc/passwd",
                                                    "/abs/path",
                                                    "%ZZ%",
                                                    "%2e%2e/x",
                                                    "&#1;",
                                                    "&#xD800;",
                                                    "\xff\xfe",
                                                    "\x1b]0;title\x07",
                                                    "#",
                                                    "a b c",
                                                    "missing-id",
                                                    "http://example.com/x",
                                                    "c1",
                                                    "text/c1.xhtml#nowhere",
                                                    std::string(70000, 'L'),
                                                    "nav",
                                                    "toc",
                                                    "cover-image nav",
                                                    "application/xhtml+xml",
                                                    "..",
                                                    "text/../../x"};
    return values;
}

// XML mutations of one document.
using XmlMutation = std::function<std::string(std::string, Rng&)>;

// The cut length is drawn below the size, so a non-empty document always loses at least its last
// character. For example, a 10-character text keeps 0 to 9 characters. An empty one stays empty.
std::string Truncate(std::string text, Rng& rng) { return text.substr(0, Below(rng, text.size())); }

// Starts at a random position and removes the first tag found there, through its '>' or to the end
// when the tag is unclosed. For example, "<a><b/>" with start 2 finds '<' at 3 and erases "<b/>".
// If no '<' follows the start, the text comes back unchanged.
std::string DropTag(std::string text, Rng& rng) {
    const std::size_t at = text.find('<', Below(rng, text.size()));
    if (at == std::string::npos) return text;
    const std::size_t end = text.find('>', at);
    return text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// Repeats only the tag, not the element's content, right before itself. For example, "<p>x</p>"
// can become "<p><p>x</p>". An unclosed tag leaves the text unchanged.
std::string DuplicateElement(std::string text, Rng& rng) {
    const std::size_t at = text.find('<', Below(rng, text.size()));
    if (at == std::string::npos) return text;
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) return text;
    return text.insert(at, text.substr(at, end - at + 1));
}

// Collects the start of every double-quoted attribute value, just after `="`, and replaces one of
// them up to its closing quote with a hostile value.
std::string ReplaceValue(std::string text, Rng& rng) {
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find("=\""); at != std::string::npos; at = text.find("=\"", at + 2))
        starts.push_back(at + 2);
    if (starts.empty()) return text;
    const std::size_t start = starts[Below(rng, starts.size())];
    const std::size_t end = text.find('"', start);
    const auto& values = HostileValues();
    return text.replace(start, end - start, values[Below(rng, values.size())]);
}

// Text runs are taken to start right after a '>' that is not followed by '<' or a newline. This
// skips the whitespace between tags, so indented layout is never the run chosen.
std::string ReplaceText(std::string text, Rng& rng) {
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find('>'); at != std::string::npos; at = text.find('>', at + 1))
        if (at + 1 < text.size() && text[at + 1] != '<' && text[at + 1] != '\n')
            starts.push_back(at + 1);
    if (starts.empty()) return text;
    const std::size_t start = starts[Below(rng, starts.size())];
    const std::size_t end = text.find('<', start);
    const auto& values = HostileValues();
    return text.replace(start, end == std::string::npos ? std::string::npos : end - start,
                        values[Below(rng, values.size())]);
}

// Removes the name, '=' and quoted value of the first attribute at or after a random start. The
// name is taken to begin at the nearest space before the '='.
std::string DropAttribute(std::string text, Rng& rng) {
    const std::size_t eq = text.find("=\"", Below(rng, text.size()));
    if (eq == std::string::npos) return text;
    const std::size_t nameStart = text.rfind(' ', eq);
    const std::size_t valueEnd = text.find('"', eq + 2);
    if (nameStart == std::string::npos || valueEnd == std::string::npos) return text;
    return text.erase(nameStart, valueEnd - nameStart + 1);
}

// Inserts 1 to 8 random bytes. The position can equal the size, so the noise may also be appended
// at the end.
std::string InsertBytes(std::string text, Rng& rng) {
    std::string noise;
    for (std::size_t i = 0, n = 1 + Below(rng, 8); i < n; ++i)
        noise += static_cast<char>(Below(rng, 256));
    return text.insert(Below(rng, text.size() + 1), noise);
}

// ZIP damage to the written book's bytes.
using ZipMutation = std::function<void(ZipBytes&, Rng&)>;

// Damages 1 to 4 random bytes of the whole archive. XOR with a value from 1 to 255 always changes
// the byte, though two picks may land on the same one.
void FlipBytes(ZipBytes& z, Rng& rng) {
    for (std::size_t i = 0, n = 1 + Below(rng, 4); i < n; ++i)
        z.Bytes()[Below(rng, z.Bytes().size())] ^= static_cast<char>(1 + Below(rng, 255));
}

// Changes one byte inside one entry's stored data. An entry with no stored bytes is skipped, and
// that run joins an undamaged book.
void DamageEntryData(ZipBytes& z, Rng& rng) {
    const auto& r = z.Entries()[Below(rng, z.Entries().size())];
    if (r.compressedSize == 0) return;
    z.Bytes()[r.data + Below(rng, r.compressedSize)] ^= static_cast<char>(1 + Below(rng, 255));
}

// The array is filled before the pick, so rng() is drawn on every call even when another choice
// wins. That keeps the sequence for each seed fixed. Unsigned arithmetic wraps, so for example was
// 0 gives was - 1 = 0xffffffff.
std::uint32_t HostileNumber(Rng& rng, std::uint32_t was) {
    const std::uint32_t choices[] = {
        0,       1,           was + 1,     was - 1,
        was * 2, 0xffffffffu, 0x7fffffffu, static_cast<std::uint32_t>(rng())};
    return choices[Below(rng, std::size(choices))];
}

void DamageCentralField(ZipBytes& z, Rng& rng) {
    const auto& r = z.Entries()[Below(rng, z.Entries().size())];
    // crc, compressed size, size, local header offset; then 16-bit fields:
    // flags, method, name length, extra length.
    const std::size_t wide[] = {16, 20, 24, 42};
    const std::size_t narrow[] = {8, 10, 28, 30};
    // Chooses with equal chance between a 32-bit and a 16-bit field of the entry's central
    // directory record.
    if (Below(rng, 2) == 0) {
        const std::size_t at = r.central + wide[Below(rng, 4)];
        z.Put32(at, HostileNumber(rng, z.Get32(at)));
    } else {
        const std::size_t at = r.central + narrow[Below(rng, 4)];
        z.Put16(at, static_cast<std::uint16_t>(HostileNumber(rng, z.Get16(at))));
    }
}

// Local file header offsets from the ZIP format. The 32-bit ones are CRC, compressed size and
// size. The 16-bit ones are flags, method, name length and extra length.
void DamageLocalField(ZipBytes& z, Rng& rng) {
    const auto& r = z.Entries()[Below(rng, z.Entries().size())];
    const std::size_t wide[] = {14, 18, 22};
    const std::size_t narrow[] = {6, 8, 26, 28};
    if (Below(rng, 2) == 0) {
        const std::size_t at = r.local + wide[Below(rng, 3)];
        z.Put32(at, HostileNumber(rng, z.Get32(at)));
    } else {
        const std::size_t at = r.local + narrow[Below(rng, 4)];
        z.Put16(at, static_cast<std::uint16_t>(HostileNumber(rng, z.Get16(at))));
    }
}

void DamageEndRecord(ZipBytes& z, Rng& rng) {
    // Takes the end record to be the last 22 bytes, which holds when the archive carries no
    // comment.
    const std::size_t eocd = z.Bytes().size() - 22;
    const std::size_t fields[] = {8, 10, 12, 16};
    const std::size_t at = eocd + fields[Below(rng, 4)];
    // Offsets 12 and 16, the central directory's size and offset, are 32-bit. Offsets 8 and 10,
    // the entry counts, are 16-bit.
    if (at - eocd >= 12)
        z.Put32(at, HostileNumber(rng, z.Get32(at)));
    else
        z.Put16(at, static_cast<std::uint16_t>(HostileNumber(rng, z.Get16(at))));
}

// The new size is drawn below the old, so at least one byte is always lost, and the archive may be
// cut to nothing.
void TruncateArchive(ZipBytes& z, Rng& rng) { z.Bytes().resize(Below(rng, z.Bytes().size())); }

// Each row of the suite sets exactly one of xml and zip. The test takes the XML path whenever xml
// is set.
struct MutationKind {
    const char* name;
    int runs;
    XmlMutation xml;  // applied to one of the book's documents, or
    ZipMutation zip;  // to the written book's bytes
};

// Whether a joined book is whole: libzip reads it with its consistency
// checks, every entry reads back against its CRC, and every document the
// join wrote itself is well-formed. The books' own documents are carried as
// they are stored (a book whose navigation document does not parse still
// joins, with a warning), so only their bytes are judged, not their XML.
void ExpectWhole(const std::string& out, const std::string& label) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip also check that the central directory agrees with the rest of the
    // archive.
    zip_t* z = zip_open(out.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(z, nullptr) << label << ": libzip error " << error;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        ASSERT_NE(name, nullptr) << label;
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        ASSERT_NE(f, nullptr) << label << ": " << name;
        std::string content;
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(n));
        // zip_fread returns -1 on a read or CRC error, so only a loop that ends at 0 means the
        // entry read back whole.
        EXPECT_EQ(n, 0) << label << ": " << name << " does not read back";
        zip_fclose(f);
        const std::string entry = name;
        // The records' copies of what the join leaves out (a book's container
        // and package document) and its patches are the book's bytes too;
        // the records' index is the join's own.
        const bool booksBytes =
            entry.starts_with("META-INF/foliobind/") && entry != "META-INF/foliobind/books.xml";
        // Entries at the top level or under META-INF are the join's own, except the copied book
        // bytes. For example, "META-INF/foliobind/books.xml" is checked as XML, while
        // "OEBPS/nav.xhtml" is not.
        const bool ours =
            (entry.find('/') == std::string::npos || entry.starts_with("META-INF/")) && !booksBytes;
        // mimetype is plain text, not XML, so it is not parsed.
        if (ours && entry != "mimetype") {
            EXPECT_EQ(epubmerge::XmlWellFormednessError(content), "") << label << ": " << entry;
        }
    }
    zip_discard(z);
}

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const MutationKind& kind, std::ostream* os) { *os << kind.name; }

class MutationTest : public ::testing::TestWithParam<MutationKind> {};

TEST_P(MutationTest, EveryMutatedBookIsJoinedWholeOrRefusedCleanly) {
    ScratchDir dir;
    const std::string good = dir.File("good.epub");
    EpubBuilder::Sample().Write(good);
    EpubBuilder::BookRecipe epub2;
    epub2.version = 2;
    const EpubBuilder bases[] = {EpubBuilder::Sample(), EpubBuilder::Sample(epub2)};
    // Indexed by base. The EPUB 3 sample's navigation is nav.xhtml, and the EPUB 2 sample's is
    // toc.ncx.
    const char* documents[][3] = {
        {"META-INF/container.xml", "OEBPS/content.opf", "OEBPS/nav.xhtml"},
        {"META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx"}};
    const MutationKind& kind = GetParam();
    int joined = 0, refused = 0;
    for (int run = 0; run < kind.runs; ++run) {
        // Each run's seed is fixed. For example, run 0 gives 17 and run 1 gives 7936.
        const unsigned seed = static_cast<unsigned>(run) * 7919u + 17u;
        Rng rng(seed);
        // Drawn first from the seeded generator, so one seed always picks the same base, document
        // and mutation.
        const std::size_t base = Below(rng, 2);
        const std::string label = std::string(kind.name) + " seed " + std::to_string(seed);
        const std::string bad = dir.File("mutated.epub");
        EpubBuilder book = bases[base];
        if (kind.xml) {
            const std::string document = documents[base][Below(rng, 3)];
            book.Put(document, kind.xml(book.Content(document), rng));
            book.Write(bad);
        } else {
            // ZIP damage needs a written archive, so the unmutated book is written first and its
            // bytes are then changed in place.
            book.Write(bad);
            ZipBytes zip = ZipBytes::Load(bad);
            kind.zip(zip, rng);
            zip.Save(bad);
        }
        const std::string out = dir.File("joined.epub");
        // The good book comes first, so any refusal concerns the mutated one.
        const JoinRun result = RunJoin({"--output=" + out, good, bad});
        for (const auto& line : result.errLines)
            ASSERT_EQ(epubmerge::ForMessage(line, line.size() + 1), line) << label;
        if (result.status == 0) {
            ++joined;
            ExpectWhole(out, label);
            // Removing the output keeps the directory check below limited to the two inputs.
            std::remove(out.c_str());
        } else {
            ++refused;
            ASSERT_EQ(result.status, 1) << label << ": " << result.LastErrLine();
            EXPECT_TRUE(result.LastErrLine().starts_with("The book \""))
                << label << ": " << result.LastErrLine();
        }
        // A refusal must leave no output behind, and a join's output has just been removed, so
        // only the inputs may remain.
        ASSERT_EQ(dir.Names(), (std::vector<std::string>{"good.epub", "mutated.epub"})) << label;
        // An ASSERT inside ExpectWhole returns only from that helper, so the loop stops here on
        // any fatal failure.
        if (HasFatalFailure()) return;
    }
    // Records how many runs joined and how many were refused in the test's XML report.
    RecordProperty("joined", joined);
    RecordProperty("refused", refused);
}

// Runs per row set how many seeds each mutation gets. The name lambda turns each row's name into
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, MutationTest,
    ::testing::Values(MutationKind{"XmlTruncated", 40, Truncate, nullptr},
                      MutationKind{"XmlTagDropped", 40, DropTag, nullptr},
                      MutationKind{"XmlElementDuplicated", 30, DuplicateElement, nullptr},
                      MutationKind{"XmlAttributeValueReplaced", 60, ReplaceValue, nullptr},
                      MutationKind{"XmlTextReplaced", 40, ReplaceText, nullptr},
                      MutationKind{"XmlAttributeDropped", 40, DropAttribute, nullptr},
                      MutationKind{"XmlBytesInserted", 30, InsertBytes, nullptr},
                      MutationKind{"ZipBytesFlipped", 40, nullptr, FlipBytes},
                      MutationKind{"ZipEntryDataDamaged", 40, nullptr, DamageEntryData},
                      MutationKind{"ZipCentralFieldDamaged", 50, nullptr, DamageCentralField},
                      MutationKind{"ZipLocalFieldDamaged", 40, nullptr, DamageLocalField},
                      MutationKind{"ZipEndRecordDamaged", 20, nullptr, DamageEndRecord},
                      MutationKind{"ZipTruncated", 20, nullptr, TruncateArchive}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
