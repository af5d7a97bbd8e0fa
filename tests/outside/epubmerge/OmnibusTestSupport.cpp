/*
 * Helpers for the join and split tests that look into archives through libzip. `Entries` lists an
 * archive's entries in directory order, each with its name, method, time, attributes, inflated
 * content and stored compressed bytes. `ExpectSameBook` compares two such lists entry by entry and
 * uses the book's records to decide whether stored bytes must match as well. `ReplaceEntry` and
 * `RemoveEntry` change an archive in place; libzip rewrites it when it is closed. The last helpers
 * list a folder sorted and capture epubcheck's combined output.
 */
#include "OmnibusTestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Handles.h"
#include "MergeTestSupport.h"

namespace {

// One entry as libzip reports it. `content` is the inflated data and `stored` the data exactly as
// it lies in the archive.
struct Entry {
    std::string name;
    std::uint16_t method = 0;
    time_t mtime = 0;
    std::uint32_t attributes = 0;
    std::string content;
    std::string stored;  // the compressed bytes
};

// With `ZIP_FL_COMPRESSED` the bytes come back as stored, without inflating; with 0 they are
// inflated. An entry that cannot be opened gives the "<unreadable>" marker instead. Reading goes
// on in 64 KiB pieces until `zip_fread` returns 0 at the end, or a negative value on error, in
// which case the part already read is kept.
std::string ReadEntry(zip_t* z, zip_uint64_t i, zip_flags_t flags) {
    epubmerge::ZipFile f(zip_fopen_index(z, i, flags));
    if (!f) return "<unreadable>";
    std::string out;
    char buffer[65536];
    for (zip_int64_t n; (n = zip_fread(f.get(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Failing to open the archive is a non-fatal test failure and gives an empty list, so the caller's
// size checks fail next.
std::vector<Entry> Entries(const std::string& path) {
    int error = 0;
    epubmerge::ZipArchive z(zip_open(path.c_str(), ZIP_RDONLY, &error));
    EXPECT_TRUE(z) << "cannot open " << path;
    std::vector<Entry> entries;
    if (!z) return entries;
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t k = 0; k < n; ++k) {
        const auto i = static_cast<zip_uint64_t>(k);
        Entry e;
        // `ZIP_FL_ENC_RAW` keeps the name's bytes as stored, so names are compared without
        // libzip's CP437 or UTF-8 conversion.
        e.name = zip_get_name(z.get(), i, ZIP_FL_ENC_RAW);
        zip_stat_t st;
        zip_stat_index(z.get(), i, 0, &st);
        e.method = st.comp_method;
        e.mtime = st.mtime;
        zip_uint8_t system = 0;
        // The creating system's byte is read and then ignored; only the 32-bit external attributes
        // are compared.
        zip_file_get_external_attributes(z.get(), i, 0, &system, &e.attributes);
        e.content = ReadEntry(z.get(), i, 0);
        e.stored = ReadEntry(z.get(), i, ZIP_FL_COMPRESSED);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

// A parse failure fails the test with the parser's reason and gives back empty records.
epubmerge::BookRecords ReadRecords(const std::string& omnibus) {
    std::string problem;
    auto records =
        epubmerge::ParseBookRecords(ZipView(omnibus).Read(epubmerge::kRecordsEntry), problem);
    EXPECT_TRUE(records) << problem;
    return records ? *records : epubmerge::BookRecords{};
}

// Compares entries by position, so order counts as well as content. The size checks are fatal, so
// the loop never indexes past either list. Entries whose record holds neither a patch nor a font
// were copied as stored, so their method and compressed bytes must match too; the others only need
// the same content.
void ExpectSameBook(const std::string& original, const std::string& split,
                    const epubmerge::RecordedBook& recorded) {
    SCOPED_TRACE(original);
    const auto want = Entries(original), got = Entries(split);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(recorded.entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        // A plain boolean check, so that a mismatch does not print whole entries, which may be
        // large or binary.
        EXPECT_TRUE(got[i].content == want[i].content) << "content differs";
        EXPECT_EQ(got[i].mtime, want[i].mtime);
        EXPECT_EQ(got[i].attributes, want[i].attributes);
        const auto& r = recorded.entries[i];
        if (r.patch.empty() && r.font.empty()) {
            EXPECT_EQ(got[i].method, want[i].method);
            EXPECT_TRUE(got[i].stored == want[i].stored) << "stored bytes differ";
        }
    }
}

// `ZIP_FL_OVERWRITE` replaces the entry of that name, or adds it when there is none, and the name
// is flagged as UTF-8. libzip owns the buffer (last argument 1) and writes the archive anew at
// `zip_close`.
void ReplaceEntry(const std::string& archive, const std::string& name, const std::string& content) {
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), 0, &error);
    ASSERT_TRUE(z);
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(z), 0);
}

// The entry must exist; the archive is rewritten without it at `zip_close`.
void RemoveEntry(const std::string& archive, const std::string& name) {
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), 0, &error);
    ASSERT_TRUE(z);
    const zip_int64_t i = zip_name_locate(z, name.c_str(), 0);
    ASSERT_GE(i, 0) << name;
    ASSERT_EQ(zip_delete(z, static_cast<zip_uint64_t>(i)), 0);
    ASSERT_EQ(zip_close(z), 0);
}

// Folder iteration order is unspecified, so the names are sorted; "." and ".." are never listed.
std::vector<std::string> ScratchDirNames(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The path is put inside single quotes for the shell, and `2>&1` merges epubcheck's error stream
// into what is read. When the process cannot be started, an empty string comes back, which the
// caller's checks then fail on.
std::string RunEpubcheckWithUsage(const std::string& path) {
    const std::string command = "java -jar /usr/share/java/epubcheck.jar -u '" + path + "' 2>&1";
    std::string output;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return output;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    pclose(p);
    return output;
}
