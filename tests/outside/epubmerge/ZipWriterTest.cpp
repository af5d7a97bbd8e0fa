// The engine's own ZIP writing, read back by libzip: what it writes must be a
// ZIP that others read, with every checksum right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Handles.h"
#include "RawZip.h"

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
    std::uint64_t dataOffset = 0;
    std::string problem;
    for (const auto& e : *entries)
        ASSERT_EQ(
            writer.AddRaw("copy/" + e.name, source.fd.Get(), source.Size(), e, dataOffset, problem),
            ZipWriter::RawResult::Copied)
            << problem;
    const std::string streamed = Text(200000, 4);
    std::size_t at = 0;
    bool pullFailed = false;
    ASSERT_TRUE(writer.AddStream(
        "streamed.txt", 0, 0x5021,
        [&](std::uint8_t* b, std::size_t cap) {
            const std::size_t n = std::min(cap, streamed.size() - at);
            std::memcpy(b, streamed.data() + at, n);
            at += n;
            return static_cast<long long>(n);
        },
        pullFailed));
    ASSERT_TRUE(writer.Finish());

    int error = 0;
    const ZipArchive archive(zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_t* z = archive.get();
    ASSERT_TRUE(z) << "libzip error " << error;
    EXPECT_EQ(zip_get_num_entries(z, 0), 5);
    EXPECT_STREQ(zip_get_name(z, 0, 0), "mimetype");
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(ReadEntry(z, "mimetype"), "application/epub+zip");
    EXPECT_EQ(ReadEntry(z, "doc.xml"), Text(10000, 3));
    EXPECT_EQ(ReadEntry(z, "copy/stored.txt"), Text(3000, 1));
    EXPECT_EQ(ReadEntry(z, "copy/big/deflated.txt"), Text(600000, 2));
    EXPECT_EQ(ReadEntry(z, "streamed.txt"), streamed);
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
    std::uint64_t dataOffset = 0;
    std::string problem;
    EXPECT_EQ(writer.AddRaw("x", junk.fd.Get(), junk.Size(), bogus, dataOffset, problem),
              ZipWriter::RawResult::BadEntry);
    bogus.localHeaderOffset = 0;  // no local header signature there
    EXPECT_EQ(writer.AddRaw("x", junk.fd.Get(), junk.Size(), bogus, dataOffset, problem),
              ZipWriter::RawResult::BadEntry);
    ASSERT_TRUE(writer.Finish());
    int error = 0;
    const ZipArchive archive(zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_t* z = archive.get();
    ASSERT_TRUE(z);
    EXPECT_EQ(zip_get_num_entries(z, 0), 0) << "a refused entry left a record behind";
}

}  // namespace
