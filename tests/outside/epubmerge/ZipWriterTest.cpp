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

#include "RawZip.h"

using namespace epubmerge;

namespace {

struct TempFile {
    std::string path;
    int fd;
    TempFile() {
        char name[] = "/tmp/zipwriter-test-XXXXXX";
        fd = mkstemp(name);
        path = name;
    }
    ~TempFile() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    std::uint64_t size() const {
        struct stat st;
        fstat(fd, &st);
        return static_cast<std::uint64_t>(st.st_size);
    }
};

std::string readEntry(zip_t* z, const char* name) {
    zip_file_t* f = zip_fopen(z, name, 0);
    if (!f) return "<unreadable: " + std::string(zip_strerror(z)) + ">";
    std::string out;
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    // A negative read here is a CRC or size mismatch.
    const bool failed = n < 0;
    zip_fclose(f);
    return failed ? "<checksum or size mismatch>" : out;
}

std::string text(std::size_t n, unsigned seed) {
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
        const std::string small = text(3000, 1),
                          large = text(600000, 2);  // beyond the batching size
        zip_int64_t i = zip_file_add(
            z, "stored.txt", zip_source_buffer(z, strdup(small.c_str()), small.size(), 1), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        zip_file_add(z, "big/deflated.txt",
                     zip_source_buffer(z, strdup(large.c_str()), large.size(), 1), 0);
        ASSERT_EQ(zip_close(z), 0);
        // libzip wrote a new file in the old one's place.
        close(source.fd);
        source.fd = open(source.path.c_str(), O_RDONLY);
    }
    const auto entries = readRawZipDirectory(source.fd);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "stored.txt");
    EXPECT_EQ((*entries)[0].method, 0);
    EXPECT_EQ((*entries)[1].method, 8);

    TempFile out;
    ZipWriter writer(out.fd);
    ASSERT_TRUE(writer.addBuffer("mimetype", "application/epub+zip", true));
    ASSERT_TRUE(writer.addBuffer("doc.xml", text(10000, 3), false));
    for (const auto& e : *entries)
        ASSERT_EQ(writer.addRaw("copy/" + e.name, source.fd, source.size(), e),
                  ZipWriter::RawResult::Copied);
    const std::string streamed = text(200000, 4);
    std::size_t at = 0;
    bool pullFailed = false;
    ASSERT_TRUE(writer.addStream(
        "streamed.txt", 0, 0x5021,
        [&](std::uint8_t* b, std::size_t cap) {
            const std::size_t n = std::min(cap, streamed.size() - at);
            std::memcpy(b, streamed.data() + at, n);
            at += n;
            return static_cast<long long>(n);
        },
        pullFailed));
    ASSERT_TRUE(writer.finish());

    int error = 0;
    zip_t* z = zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_TRUE(z) << "libzip error " << error;
    EXPECT_EQ(zip_get_num_entries(z, 0), 5);
    EXPECT_STREQ(zip_get_name(z, 0, 0), "mimetype");
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(readEntry(z, "mimetype"), "application/epub+zip");
    EXPECT_EQ(readEntry(z, "doc.xml"), text(10000, 3));
    EXPECT_EQ(readEntry(z, "copy/stored.txt"), text(3000, 1));
    EXPECT_EQ(readEntry(z, "copy/big/deflated.txt"), text(600000, 2));
    EXPECT_EQ(readEntry(z, "streamed.txt"), streamed);
    zip_discard(z);
}

TEST(ZipWriter, MoreThan65535EntriesGetAZip64Directory) {
    TempFile out;
    ZipWriter writer(out.fd);
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(writer.addBuffer("e" + std::to_string(i), "x", true));
    ASSERT_TRUE(writer.finish());
    int error = 0;
    zip_t* z = zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_TRUE(z) << "libzip error " << error;
    EXPECT_EQ(zip_get_num_entries(z, 0), 70000);
    EXPECT_EQ(readEntry(z, "e69999"), "x");
    zip_discard(z);
    const auto entries = readRawZipDirectory(out.fd);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 70000u);
}

TEST(ZipWriter, DamagedArchivesGiveNoDirectoryAndDamagedEntriesAreNotCopied) {
    TempFile junk;
    const std::string junkBytes = "PK\x05\x06 not really a zip at all";
    ASSERT_EQ(write(junk.fd, junkBytes.data(), junkBytes.size()),
              static_cast<ssize_t>(junkBytes.size()));
    EXPECT_FALSE(readRawZipDirectory(junk.fd));

    RawZipEntry bogus;
    bogus.name = "x";
    bogus.compressedSize = 10;
    bogus.localHeaderOffset = 1u << 30;  // beyond the end
    TempFile out;
    ZipWriter writer(out.fd);
    EXPECT_EQ(writer.addRaw("x", junk.fd, junk.size(), bogus), ZipWriter::RawResult::BadEntry);
    bogus.localHeaderOffset = 0;  // no local header signature there
    EXPECT_EQ(writer.addRaw("x", junk.fd, junk.size(), bogus), ZipWriter::RawResult::BadEntry);
    ASSERT_TRUE(writer.finish());
    int error = 0;
    zip_t* z = zip_open(out.path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_TRUE(z);
    EXPECT_EQ(zip_get_num_entries(z, 0), 0) << "a refused entry left a record behind";
    zip_discard(z);
}

}  // namespace
