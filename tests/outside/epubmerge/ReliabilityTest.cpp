// Damaged and hostile books and output paths: each is refused with a
// one-line reason and nothing written, or joined into a book that is whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "ArchiveCheck.h"
#include "EpubBuilder.h"
#include "Handles.h"
#include "MergeTestSupport.h"
#include "OutputFile.h"
#include "ZipWriter.h"
#include "SafeText.h"
#include "ZipBytes.h"

namespace {

namespace fs = std::filesystem;

// Writes the book straight into the scratch folder; unlike `Make` elsewhere, it does not create
// sub-folders.
std::string make(const ScratchDir& dir, const std::string& name, const EpubBuilder& book) {
    const std::string path = dir.File(name);
    book.Write(path);
    return path;
}

// Every line a join printed is one line of text a terminal shows as it is:
// UTF-8, no control characters, not endless.
void ExpectPrintable(const JoinRun& run) {
    for (const auto& line : run.errLines) {
        // The limit is one more than the line's length, so shortening never applies. `ForMessage`
        // leaves a line unchanged only when nothing in it needs escaping.
        EXPECT_EQ(epubmerge::ForMessage(line, line.size() + 1), line) << "not printable: " << line;
        EXPECT_LT(line.size(), 2000u) << line.substr(0, 200);
    }
}

// A refusal: status 1, a last line naming what, and nothing left in the folder
// but the inputs.
void ExpectRefused(const JoinRun& run, const ScratchDir& dir,
                   const std::vector<std::string>& inputs, const std::string& mention) {
    // Also checks that every printed line is printable, and that the folder holds exactly
    // `inputs`: no output and no temporary file. `inputs` is compared as a whole list, in the
    // order `dir.Names()` gives.
    EXPECT_EQ(run.status, 1) << run.LastErrLine();
    EXPECT_NE(run.LastErrLine().find(mention), std::string::npos)
        << "last line: " << run.LastErrLine() << "\nexpected to mention: " << mention;
    EXPECT_EQ(dir.Names(), inputs);
    ExpectPrintable(run);
}

// Every XML document of a joined book parses, as UTF-8 with only the
// characters XML allows.
void ExpectWellFormedXml(const std::string& book) {
    // Which entries count as XML is decided by their suffix alone; an empty problem string means
    // the document is well-formed.
    ZipView z(book);
    for (const auto& name : z.Names()) {
        const bool xml = name.ends_with(".xml") || name.ends_with(".opf") ||
                         name.ends_with(".ncx") || name.ends_with(".xhtml");
        if (xml) {
            EXPECT_EQ(epubmerge::XmlDocumentProblem(z.Read(name)), "") << name;
        }
    }
}

class ReliabilityTest : public ::testing::Test {
  protected:
    ScratchDir dir;
};

// Row 1: "book01/" in front of a name of 65,530 bytes would wrap the name's
// 16-bit length field.
TEST_F(ReliabilityTest, EntryNameThatWouldNotFitOncePrefixedIsRefused) {
    // "OEBPS/" is 6 bytes, so the whole name is 65530 bytes. Adding "book01/" (7 bytes) would give
    // 65537, more than a 16-bit length can hold (65535).
    const std::string longName = "OEBPS/" + std::string(65530 - 6, 'n');
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    const auto bad = make(dir, "long.epub", EpubBuilder::Sample().Put(longName, "x"));
    const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), good, bad});
    ExpectRefused(run, dir, {"good.epub", "long.epub"}, "long.epub");
    EXPECT_NE(run.LastErrLine().find("too long"), std::string::npos) << run.LastErrLine();
}

// Row 2: each kind of damage to an entry's stored bytes, made in a book that
// is otherwise whole.
struct DataDamage {
    const char* name;
    const char* entry;  // the entry that is damaged and must be named
    std::function<void(ZipBytes&, const ZipBytes::Record&)> damage;
    int version = 3;  // 2: the damaged book's documents are upgraded on the way
};

void PrintTo(const DataDamage& row, std::ostream* os) { *os << row.name; }

class DamagedDataTest : public ReliabilityTest, public ::testing::WithParamInterface<DataDamage> {};

TEST_P(DamagedDataTest, RefusesTheBookNamingTheEntry) {
    EpubBuilder::BookRecipe recipe;
    recipe.version = GetParam().version;
    EpubBuilder book = EpubBuilder::Sample(recipe);
    // The rows treat plate.bin and large.bin as the stored entries and long.txt and the chapters
    // as deflated ones.
    book.Put("OEBPS/images/plate.bin", std::string(40000, 'p') + "end", true);
    book.Put("OEBPS/text/long.txt", std::string(300000, 'q'));
    // Too large to travel with the headers: copied by the kernel, checked from the book.
    std::string large(400000, '\0');
    // A fixed pattern rather than one repeated byte.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
    book.Put("OEBPS/images/large.bin", large, true);
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    const auto bad = make(dir, "bad.epub", book);
    // The damage is done on the raw archive bytes, after the book has been written whole.
    ZipBytes zip = ZipBytes::Load(bad);
    GetParam().damage(zip, zip.Entry(GetParam().entry));
    zip.Save(bad);

    const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), good, bad});
    // Join order is good then bad, but the expected names are listed sorted.
    ExpectRefused(run, dir, {"bad.epub", "good.epub"}, "bad.epub");
    EXPECT_NE(run.LastErrLine().find(GetParam().entry), std::string::npos) << run.LastErrLine();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedDataTest,
    ::testing::Values(DataDamage{"CrcMismatchInStoredEntry", "OEBPS/images/plate.bin",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // Flips one bit 100 bytes into the stored data, so the data
                                     // no longer matches its CRC.
                                     z.Bytes()[r.data + 100] ^= 1;
                                 }},
                      DataDamage{"CrcMismatchInDeflatedEntry", "OEBPS/text/c1.xhtml",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // Offset 16 of a central-directory header is the CRC-32.
                                     // Flipping one bit of it makes the recorded CRC disagree with
                                     // the intact data.
                                     z.Put32(r.central + 16, z.Get32(r.central + 16) ^ 0x10);
                                 }},
                      DataDamage{"CrcMismatchInLargeStoredEntry", "OEBPS/images/large.bin",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // Flips a bit 350000 bytes into the large stored entry, far
                                     // from its start.
                                     z.Bytes()[r.data + 350000] ^= 1;
                                 }},
                      DataDamage{"CrcMismatchInUpgradedDocument", "OEBPS/text/c1.xhtml",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // The same CRC damage, in an EPUB 2 book whose chapter is
                                     // rewritten on the way in.
                                     z.Put32(r.central + 16, z.Get32(r.central + 16) ^ 0x10);
                                 },
                                 2},
                      DataDamage{"BadDeflateDataInUpgradedDocument", "OEBPS/text/c1.xhtml",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // Overwrites 8 bytes, starting two bytes into the compressed
                                     // data, with 0xFF.
                                     for (std::size_t i = 0; i < 8; ++i)
                                         z.Bytes()[r.data + 2 + i] = '\xff';
                                 },
                                 2},
                      DataDamage{"BadDeflateData", "OEBPS/text/long.txt",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     for (std::size_t i = 0; i < 16; ++i)
                                         z.Bytes()[r.data + 2 + i] = '\xff';
                                 }},
                      DataDamage{"FalseUncompressedSize", "OEBPS/text/long.txt",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // Offset 24 of a central header is the uncompressed size; it
                                     // now claims one byte fewer than the data inflates to.
                                     z.Put32(r.central + 24, z.Get32(r.central + 24) - 1);
                                 }},
                      DataDamage{"FalseCompressedSize", "OEBPS/text/long.txt",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // Offset 20 is the compressed size; 7 bytes fewer cuts the
                                     // stream short.
                                     z.Put32(r.central + 20, z.Get32(r.central + 20) - 7);
                                 }},
                      DataDamage{"StoredSizesDisagree", "OEBPS/images/plate.bin",
                                 [](ZipBytes& z, const ZipBytes::Record& r) {
                                     // A stored entry's two sizes must be equal; the uncompressed
                                     // one now claims 5 bytes more.
                                     z.Put32(r.central + 24, z.Get32(r.central + 24) + 5);
                                 }},
                      // The text's directory entry points into the middle of the plate's
                      // data, which then runs into what looks like the next record.
                      DataDamage{"PointsIntoTheEntryBefore", "OEBPS/images/plate.bin",
                                 [](ZipBytes& z, const ZipBytes::Record&) {
                                     // Offset 42 of a central header is the local header's offset.
                                     // long.txt's now points 1000 bytes into plate.bin's data, so
                                     // the refusal names the plate.
                                     const auto& plate = z.Entry("OEBPS/images/plate.bin");
                                     z.Put32(z.Entry("OEBPS/text/long.txt").central + 42,
                                             static_cast<std::uint32_t>(plate.data + 1000));
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 2: an entry whose data lies inside another entry's, with a header and
// data of its own that are whole (the overlapping-files bomb): only where it
// lies gives it away.
TEST_F(ReliabilityTest, EntryInsideAnotherEntrysDataIsRefused) {
    // A throwaway book supplies inner.txt's real local header and data. These are copied whole
    // into outer.bin's stored data between "head" and "tail", and inner.txt's central record is
    // then pointed at that copy, 4 bytes into outer's data. Both headers and both data blocks are
    // intact; only the overlap is wrong.
    const std::string inner = std::string(20000, 'i');
    EpubBuilder first = EpubBuilder::Sample();
    first.Put("OEBPS/inner.txt", inner, true);
    const auto probe = make(dir, "probe.epub", first);
    ZipBytes probeZip = ZipBytes::Load(probe);
    const auto& record = probeZip.Entry("OEBPS/inner.txt");
    const std::string local =
        probeZip.Bytes().substr(record.local, record.data - record.local + inner.size());
    fs::remove(probe);

    EpubBuilder book = EpubBuilder::Sample();
    book.Put("OEBPS/outer.bin", "head" + local + "tail", true);
    book.Put("OEBPS/inner.txt", inner, true);
    const auto bad = make(dir, "bad.epub", book);
    ZipBytes zip = ZipBytes::Load(bad);
    const auto& outer = zip.Entry("OEBPS/outer.bin");
    // Offset 42 again: inner.txt's local-header offset, now inside outer.bin.
    zip.Put32(zip.Entry("OEBPS/inner.txt").central + 42,
              static_cast<std::uint32_t>(outer.data + 4));
    zip.Save(bad);
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), good, bad});
    ExpectRefused(run, dir, {"bad.epub", "good.epub"}, "bad.epub");
    const std::string last = run.LastErrLine();
    // Either entry of the overlapping pair may be the one named.
    EXPECT_TRUE(last.find("OEBPS/outer.bin") != std::string::npos ||
                last.find("OEBPS/inner.txt") != std::string::npos)
        << last;
}

// Row 2: a bomb's header claims 4 KB; its data inflates to 64 MB of zeros.
TEST_F(ReliabilityTest, BombWhoseHeaderLiesIsRefusedWithoutInflatingIt) {
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    EpubBuilder book = EpubBuilder::Sample();
    // 64 MiB of zeros (64 << 20 = 67108864 bytes), deflated.
    book.Put("OEBPS/bomb.bin", std::string(64u << 20, '\0'));
    const auto bad = make(dir, "bomb.epub", book);
    ZipBytes zip = ZipBytes::Load(bad);
    const auto& r = zip.Entry("OEBPS/bomb.bin");
    // Offset 24 of the central header and offset 22 of the local header are the uncompressed
    // sizes; both now claim 4096 bytes.
    zip.Put32(r.central + 24, 4096);
    zip.Put32(r.local + 22, 4096);
    zip.Save(bad);
    const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), good, bad});
    ExpectRefused(run, dir, {"bomb.epub", "good.epub"}, "OEBPS/bomb.bin");
}

// Row 3: what a package document's values hold that XML does not allow.
struct BadCharacters {
    const char* name;
    const char* from;
    const char* to;
};

void PrintTo(const BadCharacters& row, std::ostream* os) { *os << row.name; }

class BadCharactersTest : public ReliabilityTest,
                          public ::testing::WithParamInterface<BadCharacters> {};

// Edits the first book's package so its metadata holds characters XML does not allow. The join
// must still succeed, every XML document it writes must parse, and a warning must name first.epub.
TEST_P(BadCharactersTest, JoinedDocumentsStayWellFormedWithAWarning) {
    EpubBuilder book = EpubBuilder::Sample();
    book.Edit("OEBPS/content.opf", GetParam().from, GetParam().to);
    const auto first = make(dir, "first.epub", book);
    const auto second = make(dir, "second.epub", EpubBuilder::Sample());
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, first, second});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    ExpectWellFormedXml(out);
    ExpectPrintable(run);
    bool warned = false;
    for (const auto& line : run.errLines)
        warned |= line.find("first.epub") != std::string::npos &&
                  line.find("XML does not allow") != std::string::npos;
    EXPECT_TRUE(warned) << run.LastErrLine();
}

// Each row replaces a piece of the sample package. In the last row, "\x01" and "\x32" are written
// as two escapes because "\x012" would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadCharactersTest,
    ::testing::Values(
        BadCharacters{"ControlReferenceInTitle", "<dc:title>Sample", "<dc:title>Sam&#01;ple"},
        BadCharacters{"ControlReferenceInAttribute", "properties=\"cover-image\"",
                      "properties=\"cover-image&#x1B;\""},
        BadCharacters{"InvalidUtf8InCreator", "Ann Author", "Ann \xff\xfe Author"},
        BadCharacters{"SurrogateReferenceInAuthorRole", "scheme=\"marc:relators\">aut",
                      "scheme=\"marc:relators\">a&#xD800;ut"},
        BadCharacters{"RawControlByteInItemId", "id=\"c2\"", "id=\"c\x01\x32\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 4: only a regular file (or nothing) is replaced.
struct SpecialTarget {
    const char* name;
    // Makes a non-regular file at the path; false when this system or user cannot make one, and
    // the row is then skipped.
    std::function<bool(const std::string& path)> make;  // false: cannot be made here
};

void PrintTo(const SpecialTarget& row, std::ostream* os) { *os << row.name; }

class SpecialTargetTest : public ReliabilityTest,
                          public ::testing::WithParamInterface<SpecialTarget> {};

// The target is checked with `lstat` before and after, so a refusal must leave the same inode with
// the same file type. That rules out a new file having been renamed over it.
TEST_P(SpecialTargetTest, IsRefusedAndLeftAsItWas) {
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    const auto out = dir.File("target");
    if (!GetParam().make(out)) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
    struct stat before;
    ASSERT_EQ(lstat(out.c_str(), &before), 0);
    const JoinRun run = RunJoin({"--output=" + out, good, good});
    ExpectRefused(run, dir, {"good.epub", "target"}, "not a file");
    struct stat after;
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpecialTargetTest,
    ::testing::Values(
        SpecialTarget{"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
        SpecialTarget{"Socket",
                      [](const std::string& p) {
                          sockaddr_un address{};
                          address.sun_family = AF_UNIX;
                          // The path must fit in `sun_path` with its terminating byte; a longer
                          // one skips the row.
                          if (p.size() >= sizeof address.sun_path) return false;
                          std::strcpy(address.sun_path, p.c_str());
                          const epubmerge::UniqueFd s(socket(AF_UNIX, SOCK_STREAM, 0));
                          // `bind` creates the socket file at the path.
                          return s && bind(s.Get(), reinterpret_cast<sockaddr*>(&address),
                                           sizeof address) == 0;
                      }},
        // The same device as /dev/null, made in the scratch folder: a fault
        // replaces only this node.
        SpecialTarget{"CharacterDevice",
                      [](const std::string& p) {
                          // Making a device node usually needs privileges; when it fails, the row
                          // is skipped.
                          return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 4: a link given as OUT is itself replaced by the book; what it points to
// is left as it was.
TEST_F(ReliabilityTest, LinkAsOutputIsReplacedAndItsTargetLeftAlone) {
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    WriteFile(dir.File("elsewhere.txt"), "keep me");
    // A relative link target resolves against the link's own folder, so it points at elsewhere.txt
    // beside it.
    ASSERT_EQ(symlink("elsewhere.txt", dir.File("joined.epub").c_str()), 0);
    const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), good, good});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    // `symlink_status` does not follow links, so this sees the name itself, now a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.File("joined.epub"))));
    EXPECT_EQ(ReadFile(dir.File("elsewhere.txt")), "keep me");
    // No other files: neither a temporary file nor a copy of the target.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"elsewhere.txt", "good.epub", "joined.epub"}));
}

// Row 5: a join stopped by a signal while it writes leaves nothing behind,
// through either kind of file. The child writes, then stops itself.
struct StopCase {
    const char* name;
    epubmerge::OutputFile::Kind kind;
    int signal;
};

void PrintTo(const StopCase& row, std::ostream* os) { *os << row.name; }

class StoppedWriteTest : public ReliabilityTest, public ::testing::WithParamInterface<StopCase> {};

// A forked child opens an output file of the row's kind, writes 16 × 64 KiB = 1 MiB to it, checks
// the kind, then raises the row's signal. Distinct exit codes (3 to 6) report which step went
// wrong when the signal never ends the child. `_exit` leaves without running the test framework's
// exit handlers inside the child.
TEST_P(StoppedWriteTest, LeavesNothingBehind) {
    const std::string target = dir.File("joined.epub");
    WriteFile(target, "the earlier book");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            epubmerge::OutputFile file(target, GetParam().kind);
            const std::string piece(1 << 16, 'b');
            for (int i = 0; i < 16; ++i)
                if (write(file.Fd(), piece.data(), piece.size()) < 0) _exit(3);
            // Still the file's own name, or none, while it is being written.
            if ((GetParam().kind == epubmerge::OutputFile::Kind::Hidden) == file.Unnamed())
                _exit(4);
            raise(GetParam().signal);
        } catch (...) {
            _exit(5);
        }
        _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    // Whatever the kind and signal, only the earlier book remains, unchanged.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"joined.epub"});
    EXPECT_EQ(ReadFile(target), "the earlier book");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoppedWriteTest,
    ::testing::Values(StopCase{"HiddenFileSigterm", epubmerge::OutputFile::Kind::Hidden, SIGTERM},
                      StopCase{"HiddenFileSigint", epubmerge::OutputFile::Kind::Hidden, SIGINT},
                      StopCase{"HiddenFileSighup", epubmerge::OutputFile::Kind::Hidden, SIGHUP},
                      StopCase{"UnnamedFileSigterm", epubmerge::OutputFile::Kind::Unnamed, SIGTERM},
                      StopCase{"UnnamedFileSigkill", epubmerge::OutputFile::Kind::Unnamed,
                               SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 5: the whole command, stopped by SIGTERM while it copies a large book.
TEST_F(ReliabilityTest, JoinStoppedBySigtermLeavesNoTemporaryFile) {
    EpubBuilder book = EpubBuilder::Sample();
    // 48 MiB of pseudo-random bytes, each the top byte of a linear congruential step, stored in
    // the book.
    std::string noise(48u << 20, '\0');
    std::uint32_t x = 12345;
    for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    book.Put("OEBPS/noise.bin", noise, true);
    const auto big = make(dir, "big.epub", book);
    WriteFile(dir.File("joined.epub"), "the earlier book");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child joins four copies of the large book and exits with the join's status.
        const JoinRun run = RunJoin({"--output=" + dir.File("joined.epub"), big, big, big, big});
        _exit(run.status);
    }
    // 20 ms gives the join time to start writing before it is stopped.
    usleep(20000);
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Whether stopped or finished, no temporary file is left beside the book and the input.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big.epub", "joined.epub"}));
    // When the child finished before the signal, joined.epub holds the new book, so the earlier
    // content is checked only when a signal ended it.
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(ReadFile(dir.File("joined.epub")), "the earlier book");
    }
}

// A disk that fills up while the book is written: the write fails in the
// kernel's copy (a large entry) or on a worker thread (blocks of small ones);
// either way the join says so and the earlier book stays. The child's files
// may not grow past 2 MB.
class FullDiskTest : public ReliabilityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDiskTest, RefusesAndKeepsTheEarlierBook) {
    // The same book size is reached either through one 4 MiB entry or through 40 entries of 100000
    // bytes (4,000,000 bytes). Both exceed the 2 MiB limit.
    const bool largeEntry = GetParam();
    EpubBuilder book = EpubBuilder::Sample();
    std::uint32_t x = 777;
    for (int i = 0; i < (largeEntry ? 1 : 40); ++i) {
        std::string noise(largeEntry ? 4u << 20 : 100000, '\0');
        for (auto& ch : noise) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
        book.Put("OEBPS/noise" + std::to_string(i) + ".bin", noise, true);
    }
    // The book is written before the fork, so the limit applies only to what the join writes.
    const auto big = make(dir, "big.epub", book);
    const std::string target = dir.File("joined.epub");
    WriteFile(target, "the earlier book");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // 2 << 20 = 2097152 bytes, for both the soft and the hard limit.
        const rlimit limit{2u << 20, 2u << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(9);
        const JoinRun run = RunJoin({"--output=" + target, big});
        const std::string line = run.LastErrLine();
        // The child's last line reaches the parent through the pipe, since its error stream stays
        // in the child.
        if (write(pipeFds[1], line.data(), line.size()) < 0) _exit(8);
        _exit(run.status);
    }
    // The parent closes its write end, so `read` sees end of file once the child exits instead of
    // blocking.
    close(pipeFds[1]);
    std::string line;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << line;
    // The message carries the system's text for EFBIG.
    EXPECT_NE(line.find(std::strerror(EFBIG)), std::string::npos) << line;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big.epub", "joined.epub"}));
    EXPECT_EQ(ReadFile(target), "the earlier book");
}

INSTANTIATE_TEST_SUITE_P(Entries, FullDiskTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "OneLarge" : "ManySmall");
                         });

// Row 6: book-supplied text in messages is escaped and shortened.
TEST_F(ReliabilityTest, MessagesShowHostileTextEscapedAndShortened) {
    // Builds one book that joins with warnings and one that is refused, both carrying control
    // bytes and overlong text in names. Every message must show them escaped and shortened.
    EpubBuilder book = EpubBuilder::Sample();
    const std::string longHref(1u << 20, 'h');
    // A manifest item whose href is 1 MiB of 'h'; the warning must shorten it around an ellipsis.
    book.Edit("OEBPS/content.opf", "<item id=\"css\"",
              "<item id=\"gone\" href=\"" + longHref +
                  "\" media-type=\"text/css\"/>\n"
                  "<item id=\"css\"");
    // The entry is written with the letters E and B as placeholders, and each is then replaced by
    // one control byte in the raw archive.
    book.Put("../E]0;ownedB.css", "a");
    // A refused book whose damaged entry's name would break the line.
    EpubBuilder refused = EpubBuilder::Sample();
    // The refused book gets a stored entry with placeholders in its name; after renaming, one
    // flipped data byte damages it.
    refused.Put("OEBPS/E[2JE[Hclear.bin", std::string(5000, 'c'), true);
    const auto warned = make(dir, "warned.epub", book);
    ZipBytes names = ZipBytes::Load(warned);
    // libzip shows other control bytes of a name as CP437 glyphs (or refuses
    // a name flagged UTF-8 that holds them); line ends and tabs it passes on.
    names.Rename("../E]0;ownedB.css", "../\n]0;owned\r.css");
    names.Save(warned);
    // Names that are not UTF-8 come from file names: libzip reads an entry
    // name as CP437 unless it is flagged UTF-8, and refuses a flagged one
    // that is not.
    const auto damaged = make(dir, "damaged\x1b[31m\xff.epub", refused);
    ZipBytes zip = ZipBytes::Load(damaged);
    zip.Rename("OEBPS/E[2JE[Hclear.bin", "OEBPS/\n[2J\t[Hclear.bin");
    // Flips a bit 10 bytes into the renamed entry's data, so the book is refused naming that
    // entry.
    zip.Bytes()[zip.Entry("OEBPS/\n[2J\t[Hclear.bin").data + 10] ^= 1;
    zip.Save(damaged);

    // The same book given twice, so all of its warnings appear.
    const JoinRun ok = RunJoin({"--output=" + dir.File("joined.epub"), warned, warned});
    ASSERT_EQ(ok.status, 0) << ok.LastErrLine();
    ExpectPrintable(ok);
    std::string all;
    for (const auto& line : ok.errLines) all += line + "\n";
    // The line feed and carriage return in the name appear as the two-character escapes "\n" and
    // "\r".
    EXPECT_NE(all.find("\\n]0;owned\\r.css"), std::string::npos) << all;
    EXPECT_NE(all.find("hhh\u2026hhh"), std::string::npos) << all.substr(0, 400);

    const JoinRun bad = RunJoin({"--output=" + dir.File("joined2.epub"), warned, damaged});
    EXPECT_EQ(bad.status, 1);
    ExpectPrintable(bad);
    // The input's file name appears with ESC and the 0xFF byte as hex escapes.
    EXPECT_NE(bad.LastErrLine().find("damaged\\x1B[31m\\xFF.epub"), std::string::npos)
        << bad.LastErrLine();
    EXPECT_NE(bad.LastErrLine().find("OEBPS/\\n[2J\\t[Hclear.bin"), std::string::npos)
        << bad.LastErrLine();
}

TEST(ForMessageTest, EscapesAndShortensAtCharacterBoundaries) {
    using epubmerge::ForMessage;
    // Without a limit argument, short text comes back as it is.
    EXPECT_EQ(ForMessage("plain text"), "plain text");
    // Line feed and tab get their short escapes; other control bytes become "\x" and two
    // upper-case hex digits.
    EXPECT_EQ(ForMessage("a\nb\tc\x1b"), "a\\nb\\tc\\x1B");
    // Valid UTF-8 is kept, except U+202E, which is escaped by its code point.
    EXPECT_EQ(ForMessage("caf\xc3\xa9 \xe2\x80\xae"), "caf\xc3\xa9 \\u202E");
    // A lone lead byte is not UTF-8 and is escaped as a byte.
    EXPECT_EQ(ForMessage("\xc3"), "\\xC3");
    EXPECT_EQ(ForMessage("\xed\xa0\x80"), "\\xED\\xA0\\x80");  // a surrogate is not UTF-8
    // 100 bytes shortened to at most 40 keep both a start and an end.
    const std::string shortened = ForMessage(std::string(50, 'a') + std::string(50, 'z'), 40);
    EXPECT_LE(shortened.size(), 40u);
    EXPECT_TRUE(shortened.starts_with("aaaa") && shortened.ends_with("zzzz")) << shortened;
    // Every cut falls between characters and escapes.
    const std::string mixed = ForMessage(std::string(30, '\x01') + std::string(30, '\xc3'), 40);
    EXPECT_LE(mixed.size(), 40u);
    // A fixed point: had a cut split an escape or a character, a second pass would change the
    // text.
    EXPECT_EQ(ForMessage(mixed, 1000), mixed) << mixed;
    // The tail kept is a whole escape.
    EXPECT_TRUE(mixed.ends_with("\\xC3")) << mixed;
}

// Row 7: a replaced book keeps its permissions, owner and group.
TEST_F(ReliabilityTest, ReplacedBookKeepsItsModeAndOwner) {
    // The earlier book's mode is set to 0600, and its owner and group are changed too when running
    // as root. After the join replaces it, the book must keep both.
    const auto good = make(dir, "good.epub", EpubBuilder::Sample());
    const auto out = dir.File("joined.epub");
    WriteFile(out, "earlier");
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    // Ownership is checked only when the chown took effect.
    const bool owned = geteuid() == 0 && chown(out.c_str(), 4321, 4322) == 0;
    const JoinRun run = RunJoin({"--output=" + out, good, good});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (owned) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    ZipView z(out);
    EXPECT_TRUE(z.Has("content.opf"));
}

// Row 8: a container naming its package document percent-encoded.
struct EncodedRootfile {
    const char* name;
    const char* written;  // in container.xml
    const char* entry;    // the entry's real name
};

void PrintTo(const EncodedRootfile& row, std::ostream* os) { *os << row.name; }

class EncodedRootfileTest : public ReliabilityTest,
                            public ::testing::WithParamInterface<EncodedRootfile> {};

TEST_P(EncodedRootfileTest, DecodedNameIsUsedWithAWarning) {
    // The second book's package is moved to the row's entry name, and its container names it
    // percent-encoded. The join must decode the name, find the package and warn.
    EpubBuilder book = EpubBuilder::Sample();
    const std::string opf = book.Content("OEBPS/content.opf");
    book.Remove("OEBPS/content.opf").Put(GetParam().entry, opf);
    book.Edit("META-INF/container.xml", "OEBPS/content.opf", GetParam().written);
    const auto first = make(dir, "first.epub", EpubBuilder::Sample());
    const auto second = make(dir, "second.epub", book);
    const auto out = dir.File("joined.epub");
    const JoinRun run = RunJoin({"--output=" + out, first, second});
    ASSERT_EQ(run.status, 0) << run.LastErrLine();
    bool warned = false;
    for (const auto& line : run.errLines)
        warned |=
            line.rfind("warning: ", 0) == 0 && line.find(GetParam().written) != std::string::npos;
    EXPECT_TRUE(warned);
    const auto package = ZipView(out).Xml("content.opf");
    // An itemref with the second book's prefix shows that its package was read and its spine
    // joined.
    EXPECT_TRUE(package.select_node("//*[local-name()='itemref'][@idref='book02-c2']"));
    // The package is merged into the joined one, not copied under book02/.
    EXPECT_FALSE(ZipView(out).Has(std::string("book02/") + GetParam().entry));
}

INSTANTIATE_TEST_SUITE_P(Rows, EncodedRootfileTest,
                         ::testing::Values(EncodedRootfile{"Space", "OEBPS/my%20book.opf",
                                                           "OEBPS/my book.opf"},
                                           EncodedRootfile{"NonAscii", "OEBPS/livre%C3%A8.opf",
                                                           "OEBPS/livre\xc3\xa8.opf"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The check run before the rename finds a written archive that disagrees
// with what was meant.
TEST(WrittenArchiveCheckTest, FindsEachDisagreement) {
    // Reads the central directory of a sample archive as the expected entries; the check must pass
    // on the archive itself. Then each row damages one field of a copy, and the check must report
    // it. Last, an expected name of 70000 bytes, which no 16-bit name length can hold, must be
    // reported even against the intact file.
    ScratchDir dir;
    EpubBuilder::Sample().Write(dir.File("a.epub"));
    const std::string bytes = ReadFile(dir.File("a.epub"));
    std::vector<epubmerge::RawZipEntry> expected;
    {
        const epubmerge::UniqueFd fd(open(dir.File("a.epub").c_str(), O_RDONLY));
        expected = *epubmerge::ReadRawZipDirectory(fd.Get());
        EXPECT_EQ(epubmerge::CheckWrittenArchive(fd.Get(), expected), "");
    }
    const std::vector<std::pair<const char*, std::function<void(ZipBytes&)>>> rows = {
        {"local name", [](ZipBytes& z) { z.Bytes()[z.Entries()[2].local + 30] ^= 1; }},
        {"local size", [](ZipBytes& z) { z.Put32(z.Entries()[2].local + 22, 1); }},
        {"central offset", [](ZipBytes& z) { z.Put32(z.Entries()[3].central + 42, 3); }},
        {"central count", [](ZipBytes& z) { z.Put16(z.Bytes().size() - 22 + 10, 2); }},
        {"name length", [](ZipBytes& z) { z.Put16(z.Entries()[1].local + 26, 0); }},
    };
    for (const auto& [what, damage] : rows) {
        ZipBytes z{bytes};
        damage(z);
        z.Save(dir.File("b.epub"));
        const epubmerge::UniqueFd fd(open(dir.File("b.epub").c_str(), O_RDONLY));
        EXPECT_NE(epubmerge::CheckWrittenArchive(fd.Get(), expected), "") << what;
    }
    auto tooLong = expected;
    tooLong[1].name.assign(70000, 'x');
    const epubmerge::UniqueFd fd(open(dir.File("a.epub").c_str(), O_RDONLY));
    EXPECT_NE(epubmerge::CheckWrittenArchive(fd.Get(), tooLong), "");
}

TEST(XmlTextTest, CleaningLeavesOnlyWhatXmlAllows) {
    std::string text =
        "a\x01"
        "b\xff"
        "c\xef\xbf\xbe"
        "d\xed\xa0\x80"
        "e\t\n";
    // Cleaning reports true when it changed the text. A disallowed control byte and a disallowed
    // three-byte character are dropped, each byte that is not UTF-8 becomes U+FFFD (three for the
    // encoded surrogate), and tab and line feed stay.
    EXPECT_TRUE(epubmerge::CleanXmlText(text));
    EXPECT_EQ(text,
              "ab\uFFFD"
              "cd\uFFFD\uFFFD\uFFFD"
              "e\t\n");
    std::string fine = "caf\xc3\xa9 \xf0\x9f\x93\x96";
    // Valid UTF-8, including a four-byte sequence, is left as it is, and the call gives false.
    EXPECT_FALSE(epubmerge::CleanXmlText(fine));
    // A reference to character 1 is reported, with "reference" in the reason.
    EXPECT_NE(epubmerge::XmlDocumentProblem("<a x=\"&#1;\"/>").find("reference"),
              std::string::npos);
    EXPECT_NE(epubmerge::XmlDocumentProblem("<a>\xff</a>"), "");
    EXPECT_NE(epubmerge::XmlDocumentProblem("<a><b></a>"), "");
    // A reference above U+FFFF and a tab reference are both allowed.
    EXPECT_EQ(epubmerge::XmlDocumentProblem("<a x=\"&#x10000;&#9;\">&amp;</a>"), "");
}

}  // namespace
