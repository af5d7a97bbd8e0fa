// The engine's own ZIP writing, read back by libzip: what it writes must be a
// ZIP that others read, with every checksum right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "BlockWriter.h"
#include "Handles.h"
#include "ZipWriter.h"

using namespace epubmerge;

namespace {

struct TempFile {
    std::string path;
    UniqueFd fd;
    TempFile() {
        char name[] = "/tmp/zipwriter-test-XXXXXX";
        fd.Reset(mkstemp(name));
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::uint64_t Size() const {
        struct stat st;
        fstat(fd.Get(), &st);
        return static_cast<std::uint64_t>(st.st_size);
    }
};

std::string ReadEntry(zip_t* z, const char* name) {
    const ZipFile f(zip_fopen(z, name, 0));
    if (!f) return "<unreadable: " + std::string(zip_strerror(z)) + ">";
    std::string out;
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f.get(), buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    // A negative read here is a CRC or size mismatch.
    return n < 0 ? "<checksum or size mismatch>" : out;
}

// Bytes deflate cannot shrink, so that a stream of them outgrows the writer's blocks.
std::string Noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (auto& ch : s) {
        seed = seed * 1664525u + 1013904223u;
        ch = static_cast<char>(seed >> 24);
    }
    return s;
}

std::string Text(std::size_t n, unsigned seed) {
    std::string s;
    while (s.size() < n)
        s += "line " + std::to_string(seed++ * 2654435761u % 100000) + " of text\n";
    s.resize(n);
    return s;
}

TEST(ZipWriter, BuffersStreamsAndRawCopiesReadBackWithTheirChecksums) {
    // A source archive as publishers write one: one stored and one deflated entry.
    TempFile source;
    {
        int error = 0;
        zip_t* z = zip_open(source.path.c_str(), ZIP_TRUNCATE, &error);
        ASSERT_TRUE(z);
        const std::string small = Text(3000, 1),
                          large = Text(600000, 2);  // beyond the batching size
        zip_int64_t i = zip_file_add(
            z, "stored.txt", zip_source_buffer(z, strdup(small.c_str()), small.size(), 1), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        zip_file_add(z, "big/deflated.txt",
                     zip_source_buffer(z, strdup(large.c_str()), large.size(), 1), 0);
        ASSERT_EQ(zip_close(z), 0);
        // libzip wrote a new file in the old one's place.
        source.fd.Reset(open(source.path.c_str(), O_RDONLY));
    }
    const auto entries = ReadRawZipDirectory(source.fd.Get());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "stored.txt");
    EXPECT_EQ((*entries)[0].method, 0);
    EXPECT_EQ((*entries)[1].method, 8);

    TempFile out;
    ZipWriter writer(out.fd.Get());
    ASSERT_TRUE(writer.AddBuffer("mimetype", "application/epub+zip", true));
    ASSERT_TRUE(writer.AddBuffer("doc.xml", Text(10000, 3), false));
    const std::string book = "source.epub";
    std::string problem;
    for (const auto& e : *entries)
        ASSERT_EQ(writer.AddRaw("copy/" + e.name, source.fd.Get(), source.Size(), e, book, problem),
                  ZipWriter::RawResult::Copied)
            << problem;
    // The second stream's header has been written out long before its sizes
    // are known: they are put in afterwards.
    const std::string streamed = Text(200000, 4), noise = Noise(3u << 20, 5);
    for (const auto& [name, content] :
         {std::pair{"streamed.txt", &streamed}, {"noise.bin", &noise}}) {
        std::size_t at = 0;
        bool pullFailed = false;
        ASSERT_TRUE(writer.AddStream(
            name, 0, 0x5021,
            [&, content = content](std::uint8_t* b, std::size_t cap) {
                const std::size_t n = std::min(cap, content->size() - at);
                std::memcpy(b, content->data() + at, n);
                at += n;
                return static_cast<long long>(n);
            },
            pullFailed));
    }
    ASSERT_TRUE(writer.AddDeflated("whole.xhtml", 0, 0x5021, Text(50000, 6)));
    ASSERT_TRUE(writer.Finish());
    EXPECT_FALSE(writer.Damage());

    int error = 0;
    const ZipArchive archive(zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_t* z = archive.get();
    ASSERT_TRUE(z) << "libzip error " << error;
    EXPECT_EQ(zip_get_num_entries(z, 0), 7);
    EXPECT_STREQ(zip_get_name(z, 0, 0), "mimetype");
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(ReadEntry(z, "mimetype"), "application/epub+zip");
    EXPECT_EQ(ReadEntry(z, "doc.xml"), Text(10000, 3));
    EXPECT_EQ(ReadEntry(z, "copy/stored.txt"), Text(3000, 1));
    EXPECT_EQ(ReadEntry(z, "copy/big/deflated.txt"), Text(600000, 2));
    EXPECT_EQ(ReadEntry(z, "streamed.txt"), streamed);
    EXPECT_EQ(ReadEntry(z, "noise.bin"), noise);
    EXPECT_EQ(ReadEntry(z, "whole.xhtml"), Text(50000, 6));
}

// Copied entries are checked on other threads while later ones are copied;
// whichever finds damage first, the first damaged entry in the archive's
// order is the one named, so the same books always give the same message.
TEST(ZipWriter, DamagedCopiesNameTheFirstDamagedEntryInOrder) {
    TempFile source;
    {
        int error = 0;
        zip_t* z = zip_open(source.path.c_str(), ZIP_TRUNCATE, &error);
        ASSERT_TRUE(z);
        for (int i = 0; i < 40; ++i) {
            const std::string content = Noise(100000, static_cast<std::uint32_t>(i));
            const std::string name = "e" + std::to_string(i);
            // libzip frees what it is given; the noise holds NUL bytes, so no strdup.
            void* copy = std::malloc(content.size());
            std::memcpy(copy, content.data(), content.size());
            zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, content.size(), 1), 0);
        }
        ASSERT_EQ(zip_close(z), 0);
        source.fd.Reset(open(source.path.c_str(), O_RDONLY));
    }
    auto entries = ReadRawZipDirectory(source.fd.Get());
    ASSERT_TRUE(entries);
    // Two entries, blocks apart, say another CRC than their data gives.
    (*entries)[7].crc ^= 1;
    (*entries)[31].crc ^= 1;
    for (int round = 0; round < 5; ++round) {
        TempFile out;
        ZipWriter writer(out.fd.Get());
        const std::string book = "source.epub";
        std::string problem;
        for (const auto& e : *entries)
            ASSERT_EQ(writer.AddRaw(e.name, source.fd.Get(), source.Size(), e, book, problem),
                      ZipWriter::RawResult::Copied);
        ASSERT_TRUE(writer.Finish());
        const auto damage = writer.Damage();  // waits for the checks still running
        ASSERT_TRUE(damage);
        EXPECT_TRUE(writer.Damaged());
        EXPECT_EQ(damage->book, "source.epub");
        EXPECT_EQ(damage->entry, "e7");
        EXPECT_EQ(damage->reason, "its data does not match its CRC");
    }
}

// Blocks are written on other threads: a write that fails there still fails
// the archive.
TEST(ZipWriter, AWriteThatFailsOnAnotherThreadFailsTheArchive) {
    TempFile file;
    const UniqueFd readOnly(open(file.path.c_str(), O_RDONLY));
    ZipWriter writer(readOnly.Get());
    EXPECT_TRUE(writer.AddBuffer("mimetype", "application/epub+zip", true));
    for (int i = 0; i < 3 && writer.AddBuffer("n" + std::to_string(i), Noise(1u << 20, i), true);)
        ++i;
    errno = 0;
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(errno, EBADF);
}

TEST(ZipWriter, MoreThan65535EntriesGetAZip64Directory) {
    TempFile out;
    ZipWriter writer(out.fd.Get());
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(writer.AddBuffer("e" + std::to_string(i), "x", true));
    ASSERT_TRUE(writer.Finish());
    int error = 0;
    const ZipArchive archive(zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_t* z = archive.get();
    ASSERT_TRUE(z) << "libzip error " << error;
    EXPECT_EQ(zip_get_num_entries(z, 0), 70000);
    EXPECT_EQ(ReadEntry(z, "e69999"), "x");
    const auto entries = ReadRawZipDirectory(out.fd.Get());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 70000u);
}

TEST(ZipWriter, DamagedArchivesGiveNoDirectoryAndDamagedEntriesAreNotCopied) {
    TempFile junk;
    const std::string junkBytes = "PK\x05\x06 not really a zip at all";
    ASSERT_EQ(write(junk.fd.Get(), junkBytes.data(), junkBytes.size()),
              static_cast<ssize_t>(junkBytes.size()));
    EXPECT_FALSE(ReadRawZipDirectory(junk.fd.Get()));

    RawZipEntry bogus;
    bogus.name = "x";
    bogus.compressedSize = 10;
    bogus.localHeaderOffset = 1u << 30;  // beyond the end
    TempFile out;
    ZipWriter writer(out.fd.Get());
    const std::string book = "junk.epub";
    std::string problem;
    EXPECT_EQ(writer.AddRaw("x", junk.fd.Get(), junk.Size(), bogus, book, problem),
              ZipWriter::RawResult::BadEntry);
    bogus.localHeaderOffset = 0;  // no local header signature there
    EXPECT_EQ(writer.AddRaw("x", junk.fd.Get(), junk.Size(), bogus, book, problem),
              ZipWriter::RawResult::BadEntry);
    ASSERT_TRUE(writer.Finish());
    int error = 0;
    const ZipArchive archive(zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_t* z = archive.get();
    ASSERT_TRUE(z);
    EXPECT_EQ(zip_get_num_entries(z, 0), 0) << "a refused entry left a record behind";
}

}  // namespace

// A large entry is checked on a worker after the copy, possibly after
// Finish() has returned; the caller may close its descriptor at once, and
// the number may be given to another file meanwhile. The check reads the book
// it copied from, whole or damaged as it is, never the other file.
struct ClosedInput {
    const char* name;
    bool damaged;  // the directory's CRC disagrees with the data
};

void PrintTo(const ClosedInput& row, std::ostream* os) { *os << row.name; }

class ClosedInputTest : public ::testing::TestWithParam<ClosedInput> {};

TEST_P(ClosedInputTest, ChecksReadTheBookTheyCopiedFrom) {
    TempFile source;
    const std::string noise = Noise(600000, 11);  // beyond the size copied through blocks
    {
        int error = 0;
        zip_t* z = zip_open(source.path.c_str(), ZIP_TRUNCATE, &error);
        ASSERT_TRUE(z);
        void* copy = std::malloc(noise.size());
        std::memcpy(copy, noise.data(), noise.size());
        const zip_int64_t i =
            zip_file_add(z, "big.bin", zip_source_buffer(z, copy, noise.size(), 1), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    UniqueFd input(open(source.path.c_str(), O_RDONLY));
    ASSERT_TRUE(input);
    auto entries = ReadRawZipDirectory(input.Get());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    if (GetParam().damaged) (*entries)[0].crc ^= 1;
    struct stat st;
    ASSERT_EQ(fstat(input.Get(), &st), 0);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // Another file of the same size whose bytes give no CRC the entry claims.
    TempFile other;
    const std::string zeros(size, '\0');
    ASSERT_EQ(write(other.fd.Get(), zeros.data(), zeros.size()), static_cast<ssize_t>(size));

    TempFile out;
    ZipWriter writer(out.fd.Get());
    const std::string book = "source.epub";
    std::string problem;
    ASSERT_EQ(writer.AddRaw("big.bin", input.Get(), size, (*entries)[0], book, problem),
              ZipWriter::RawResult::Copied)
        << problem;
    // The check waits in the writer's block until Finish() hands it over.
    const int number = input.Get();
    input.Reset();
    const UniqueFd reused(open(other.path.c_str(), O_RDONLY));
    ASSERT_EQ(reused.Get(), number) << "the test needs the closed number given out again";
    ASSERT_TRUE(writer.Finish());
    const auto damage = writer.Damage();
    EXPECT_TRUE(writer.NoFailure());
    if (GetParam().damaged) {
        ASSERT_TRUE(damage);
        EXPECT_EQ(damage->entry, "big.bin");
        EXPECT_EQ(damage->reason, "its data does not match its CRC");
    } else {
        EXPECT_FALSE(damage) << damage->reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, ClosedInputTest,
                         ::testing::Values(ClosedInput{"Whole", false},
                                           ClosedInput{"Damaged", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A check allocates up to 8 MB at a time on a worker; when that fails, the
// archive fails as a failed write does, with ENOMEM, and the process goes on.
TEST(ZipWriter, ACheckThatFailsOnAWorkerFailsTheArchive) {
    TempFile source;
    {
        int error = 0;
        zip_t* z = zip_open(source.path.c_str(), ZIP_TRUNCATE, &error);
        ASSERT_TRUE(z);
        for (int i = 0; i < 8; ++i) {
            const std::string content = Text(100000, static_cast<unsigned>(i));
            const std::string name = "e" + std::to_string(i);
            zip_file_add(z, name.c_str(),
                         zip_source_buffer(z, strdup(content.c_str()), content.size(), 1), 0);
        }
        ASSERT_EQ(zip_close(z), 0);
        source.fd.Reset(open(source.path.c_str(), O_RDONLY));
    }
    const auto entries = ReadRawZipDirectory(source.fd.Get());
    ASSERT_TRUE(entries);
    struct Unhook {
        ~Unhook() { BlockWriter::checkHookForTests = nullptr; }
    } unhook;
    BlockWriter::checkHookForTests = [] { throw std::bad_alloc(); };
    TempFile out;
    ZipWriter writer(out.fd.Get());
    const std::string book = "source.epub";
    std::string problem;
    for (const auto& e : *entries)
        ASSERT_EQ(writer.AddRaw(e.name, source.fd.Get(), source.Size(), e, book, problem),
                  ZipWriter::RawResult::Copied);
    errno = 0;
    // The checks may fail before Finish() or after: either way it is ENOMEM.
    const bool finished = writer.Finish();
    const int finishError = errno;
    if (!finished) {
        EXPECT_EQ(finishError, ENOMEM);
    }
    EXPECT_FALSE(writer.Damage());  // waits for the workers; nothing was found damaged
    errno = 0;
    EXPECT_FALSE(writer.NoFailure());
    EXPECT_EQ(errno, ENOMEM);
}

// The DOS fields hold local time from 1980 to 2107, seconds halved.
struct DosTimeRow {
    const char* name;
    int year, month, day, hour, minute, second;
    bool fits;
    std::uint16_t dosTime, dosDate;
};

void PrintTo(const DosTimeRow& row, std::ostream* os) { *os << row.name; }

class DosTimeTest : public ::testing::TestWithParam<DosTimeRow> {};

TEST_P(DosTimeTest, GivesTheFieldsOrLeavesThemAlone) {
    const DosTimeRow& row = GetParam();
    std::tm tm{};
    tm.tm_year = row.year - 1900;
    tm.tm_mon = row.month - 1;
    tm.tm_mday = row.day;
    tm.tm_hour = row.hour;
    tm.tm_min = row.minute;
    tm.tm_sec = row.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::uint16_t dosTime = 0x1234, dosDate = 0x5678;
    EXPECT_EQ(DosTimeOf(t, dosTime, dosDate), row.fits);
    EXPECT_EQ(dosTime, row.fits ? row.dosTime : 0x1234);
    EXPECT_EQ(dosDate, row.fits ? row.dosDate : 0x5678);
}

INSTANTIATE_TEST_SUITE_P(
    Times, DosTimeTest,
    ::testing::Values(DosTimeRow{"FirstDay", 1980, 1, 1, 0, 0, 0, true, 0, (1 << 5) | 1},
                      DosTimeRow{"OddSecondsHalved", 2023, 5, 6, 7, 8, 9, true,
                                 (7 << 11) | (8 << 5) | 4, (43 << 9) | (5 << 5) | 6},
                      DosTimeRow{"LastDay", 2107, 12, 31, 23, 59, 58, true,
                                 (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
                      DosTimeRow{"BeforeTheFirstYear", 1979, 12, 31, 23, 59, 59, false, 0, 0},
                      DosTimeRow{"AfterTheLastYear", 2108, 1, 1, 0, 0, 0, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });
