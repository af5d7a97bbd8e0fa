// The unzip library through its C interface, on archives built with libzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZipFixture.h"
#include "vbuzip.h"

namespace {

// What the library reported through the callbacks of one call.
struct Recorder {
    // One OnMessage report, held by value so its path and method outlive the pointers the library
    // passed in.
    struct Listed {
        uint64_t packed = 0, size = 0;
        int32_t ratio = 0, month = 0, day = 0, year = 0, hour = 0, minute = 0;
        std::string path, method;
        uint32_t crc = 0;
        // The char flag is widened through unsigned char so a set high bit does not sign-extend; a
        // byte 0x80 is stored as 128, not as a huge value.
        unsigned flags = 0;
    };
    // Built from pointer and length, so each printed piece is kept exactly as long as the library
    // said, with or without a terminating null.
    std::vector<std::string> printed;
    std::vector<Listed> listed;
    // Every path OnReplace is asked about, in order; replaceAnswer is the reply given to each
    // question alike.
    std::vector<std::string> replaceAsked;
    int32_t replaceAnswer = VBUZ_REPLACE_NO;
    // Each service text is copied up to its null, while serviceLengths keeps the length the
    // library passed; the listing test shows these differ by one.
    std::vector<std::string> serviced;
    std::vector<uint32_t> serviceLengths;
    // Zero-based index of the OnService call that returns 1 to stop the library; the default -1
    // never equals an index, so no call is stopped.
    int cancelAtService = -1;
    std::vector<std::string> passwords;  // handed out in turn; then "refuse"
    // The entry named in each password request, in order; its size also counts the requests and
    // picks the next element of passwords.
    std::vector<std::string> passwordEntries;
    // Stays true only while every byte of every buffer offered was zero before OnPassword wrote
    // into it.
    bool passwordBuffersZero = true;
    // Starts far above any real buffer size so the first std::min takes the first size handed in.
    int32_t smallestPasswordBuffer = 1 << 30;
};
// The callbacks are plain function pointers with no user-data argument, so they reach the current
// test's Recorder through this global; SetUp sets it and TearDown clears it.
Recorder* g_recorder = nullptr;

// Always returns 0.
int32_t OnPrint(const char* text, uint32_t length) {
    g_recorder->printed.emplace_back(text, length);
    return 0;
}
int32_t OnReplace(const char* path) {
    g_recorder->replaceAsked.emplace_back(path);
    return g_recorder->replaceAnswer;
}
// The request index is the count of requests so far minus one: with passwords {"wrong", "right"}
// the second request gets "right", and a third returns 1, refusing.
int32_t OnPassword(char* buffer, int32_t size, const char*, const char* entry) {
    Recorder& r = *g_recorder;
    r.passwordEntries.emplace_back(entry);
    r.smallestPasswordBuffer = std::min(r.smallestPasswordBuffer, size);
    // Checked before anything is copied, so it sees the buffer exactly as the library handed it
    // over.
    for (int32_t i = 0; i < size; ++i) r.passwordBuffersZero &= buffer[i] == 0;
    const size_t turn = r.passwordEntries.size() - 1;
    if (turn >= r.passwords.size()) return 1;
    // No terminator is copied; the password ends where the buffer's zero bytes begin, which
    // passwordBuffersZero lets tests confirm.
    std::memcpy(buffer, r.passwords[turn].data(), r.passwords[turn].size());
    return 0;
}
// The char argument between minute and path is not recorded.
void OnMessage(uint64_t packed, uint64_t size, int32_t ratio, int32_t month, int32_t day,
               int32_t year, int32_t hour, int32_t minute, char, const char* path,
               const char* method, uint32_t crc, char flags) {
    g_recorder->listed.push_back({packed, size, ratio, month, day, year, hour, minute, path, method,
                                  crc, unsigned(static_cast<unsigned char>(flags))});
}
// Returns 1 only on the call whose zero-based index equals cancelAtService, e.g. 3 stops on the
// fourth call; every other call returns 0.
int32_t OnService(const char* text, uint32_t length) {
    Recorder& r = *g_recorder;
    r.serviced.emplace_back(text);
    r.serviceLengths.push_back(length);
    return int(r.serviced.size()) - 1 == r.cancelAtService ? 1 : 0;
}

// zlib crc32 seeded with 0, the same CRC-32 that ZIP headers record, so listed crc values can be
// compared directly.
uint32_t Crc(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// Each test gets a fresh temporary folder holding fixture.zip and an output path root/out that is
// not created up front; callbacks record into recorder_.
class VbuzipTest : public ::testing::Test {
protected:
    // An ASSERT failing here ends the test before any body code runs.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        g_recorder = &recorder_;
        ::umask(022);
        zip_ = dir_.filePath("fixture.zip").toStdString();
        // The output sits two levels down, so a refused name like "../evil" or "../../evil" would
        // still land inside the temporary folder, where the expected file sets would show it.
        out_ = dir_.filePath("root/out").toStdString();
    }
    void TearDown() override { g_recorder = nullptr; }

    // Out("") gives the output folder followed by "/", used to check whether the folder itself
    // exists.
    QString Out(const QString& relative) const {
        return QString::fromStdString(out_) + "/" + relative;
    }

    // The returned options point into zip_ and out_, so they stay valid only while the fixture
    // lives and those strings are not changed.
    UnzipOptions Extraction() const {
        UnzipOptions options{};
        options.UseFolderNames = 1;
        options.ZipFile = zip_.c_str();
        options.ExtractFolder = out_.c_str();
        return options;
    }
    // An empty ExtractFolder is accepted here because ListOnly is set; ParameterErrors shows the
    // same empty folder is rejected for extraction.
    UnzipOptions Listing() const {
        UnzipOptions options{};
        options.ListOnly = 1;
        options.ZipFile = zip_.c_str();
        options.ExtractFolder = "";
        return options;
    }

    // Each name list ends with an empty string after its last name, while the counts are passed
    // separately; the std::string arguments must outlive the call since only their c_str pointers
    // are stored.
    int32_t Call(const UnzipOptions& options, const std::vector<std::string>& includes = {},
                 const std::vector<std::string>& excludes = {}) {
        UnzipNameList in{}, ex{};
        for (size_t i = 0; i < includes.size(); ++i) in.Names[i] = includes[i].c_str();
        in.Names[includes.size()] = "";
        for (size_t i = 0; i < excludes.size(); ++i) ex.Names[i] = excludes[i].c_str();
        ex.Names[excludes.size()] = "";
        // The second callback slot is left null and the trailing fields zeroed; all other
        // callbacks are the recorders above.
        const UnzipCallbacks callbacks{&OnPrint,   nullptr,    &OnReplace,     &OnPassword,
                                       &OnMessage, &OnService, {0, 0, 0, 0, 0}};
        return Wiz_SingleEntryUnzip(int32_t(includes.size()), &in, int32_t(excludes.size()), &ex,
                                    &options, &callbacks);
    }

    // Expected sets list paths relative to the temporary folder and hold files only; folders are
    // checked with QFileInfo.
    QSet<QString> FilesOnDisk() const { return FilesBelow(dir_.path()); }

    // Matches a substring of any single printed piece; text split across two OnPrint calls would
    // not be found.
    bool Printed(const std::string& part) const {
        return std::any_of(
            recorder_.printed.begin(), recorder_.printed.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    QTemporaryDir dir_;
    Recorder recorder_;
    std::string zip_;
    std::string out_;
};

// kText is stored uncompressed in the fixtures, so packed and unpacked sizes match; kLong is 20000
// equal bytes that deflate to far under a tenth.
const std::string kText = "hello hello";
const std::string kLong(20000, 'a');

// Five entries in this order: sub/, sub/deep/, a.txt (stored), sub/deep/b.txt (deflated), empty/;
// the selection rows and the service-cancel test depend on this order.
void BuildTree(const std::string& zip) {
    ZipBuilder(QString::fromStdString(zip))
        .Folder("sub/")
        .Folder("sub/deep/")
        .File("a.txt", kText, false)
        .File("sub/deep/b.txt", kLong, true)
        .Folder("empty/")
        .Close();
}

// Three entries, each with its fields checked, and nothing created on disk.
TEST_F(VbuzipTest, ListingReportsEveryEntryWithItsFieldsAndWritesNothing) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .Folder("sub/")
                    .File("a.txt", kText, false)
                    .File("sub/b.txt", kLong, true)
                    .Close());
    ASSERT_EQ(Call(Listing()), VBUZ_OK);
    ASSERT_EQ(recorder_.listed.size(), 3u);
    EXPECT_EQ(recorder_.listed[0].path, "sub/");
    const auto& stored = recorder_.listed[1];
    EXPECT_EQ(stored.path, "a.txt");
    EXPECT_EQ(stored.method, "Stored");
    EXPECT_EQ(stored.size, kText.size());
    EXPECT_EQ(stored.packed, kText.size());
    // Ratio is packed times 100 over size; for a stored entry packed equals size, giving 100.
    EXPECT_EQ(stored.ratio, 100);
    EXPECT_EQ(stored.crc, Crc(kText));
    EXPECT_EQ(stored.flags, 0u);
    // The date and time fields are those ZipBuilder stamps on every entry it writes.
    EXPECT_EQ(stored.year, 2021);
    EXPECT_EQ(stored.month, 8);
    EXPECT_EQ(stored.day, 31);
    EXPECT_EQ(stored.hour, 10);
    EXPECT_EQ(stored.minute, 20);
    const auto& deflated = recorder_.listed[2];
    EXPECT_EQ(deflated.path, "sub/b.txt");
    EXPECT_EQ(deflated.method, "Deflated");
    EXPECT_EQ(deflated.size, kLong.size());
    EXPECT_LT(deflated.packed, kLong.size() / 10);
    // Integer division truncates, e.g. packed 60 and size 20000 give 6000000 / 20000 = 300 / 1000
    // = 0.
    EXPECT_EQ(deflated.ratio, int32_t(deflated.packed * 100 / deflated.size));
    EXPECT_EQ(deflated.crc, Crc(kLong));
    EXPECT_EQ(recorder_.serviced, (std::vector<std::string>{"sub/", "a.txt", "sub/b.txt"}));
    // Each reported length is one more than the path's length, e.g. "sub/" has 4 characters and
    // reports 5, which is why OnService copies the text up to its null instead.
    EXPECT_EQ(recorder_.serviceLengths, (std::vector<uint32_t>{5, 6, 10}));
    EXPECT_TRUE(FilesOnDisk().isEmpty());
    // Listing must not even create the output folder.
    EXPECT_FALSE(QFileInfo::exists(Out("")));
}

// One selection case: names to include and exclude, the case flag, the paths expected from
// OnMessage in order, and the expected result code.
struct SelectionRow {
    const char* name;
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    int caseSensitive;
    std::vector<std::string> listed;
    int32_t result;
};

class VbuzipSelection : public VbuzipTest, public ::testing::WithParamInterface<SelectionRow> {};

TEST_P(VbuzipSelection, IncludeAndExcludeNamesSelectEntries) {
    const SelectionRow& row = GetParam();
    BuildTree(zip_);
    UnzipOptions options = Listing();
    options.CaseSensitive = row.caseSensitive;
    EXPECT_EQ(Call(options, row.includes, row.excludes), row.result);
    std::vector<std::string> listed;
    // Only paths are compared; the listing test already covers the other fields.
    for (const auto& entry : recorder_.listed) listed.push_back(entry.path);
    EXPECT_EQ(listed, row.listed);
    // A name that matched nothing must also be reported as printed text.
    if (row.result == VBUZ_NOMATCH) {
        EXPECT_TRUE(Printed("caution: filename not matched"));
    }
}

// Matches come back in archive order, not the order given; "sub" matches neither "sub/" nor
// anything under it; an unmatched name still lets the others list but turns the result into
// VBUZ_NOMATCH; excluding "sub/" drops only that folder entry, not its contents.
INSTANTIATE_TEST_SUITE_P(
    Rows, VbuzipSelection,
    ::testing::Values(
        SelectionRow{"none_given_selects_all",
                     {},
                     {},
                     0,
                     {"sub/", "sub/deep/", "a.txt", "sub/deep/b.txt", "empty/"},
                     VBUZ_OK},
        SelectionRow{"one_path", {"sub/deep/b.txt"}, {}, 0, {"sub/deep/b.txt"}, VBUZ_OK},
        SelectionRow{"two_paths_in_archive_order",
                     {"sub/deep/b.txt", "a.txt"},
                     {},
                     0,
                     {"a.txt", "sub/deep/b.txt"},
                     VBUZ_OK},
        SelectionRow{"case_folded", {"A.TXT"}, {}, 0, {"a.txt"}, VBUZ_OK},
        SelectionRow{"case_sensitive_misses", {"A.TXT"}, {}, 1, {}, VBUZ_NOMATCH},
        SelectionRow{"folder_is_no_prefix", {"sub"}, {}, 0, {}, VBUZ_NOMATCH},
        SelectionRow{"unmatched_name_reported", {"a.txt", "nope"}, {}, 0, {"a.txt"}, VBUZ_NOMATCH},
        SelectionRow{"exclude",
                     {},
                     {"a.txt", "sub/"},
                     0,
                     {"sub/deep/", "sub/deep/b.txt", "empty/"},
                     VBUZ_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// Folder entries create folders, including the empty one, which the files-only set cannot show and
// isDir checks.
TEST_F(VbuzipTest, ExtractionCreatesTheFolderAndEverySubFolder) {
    BuildTree(zip_);
    ASSERT_EQ(Call(Extraction()), VBUZ_OK);
    EXPECT_EQ(ReadWholeFile(Out("a.txt")).toStdString(), kText);
    EXPECT_EQ(ReadWholeFile(Out("sub/deep/b.txt")).toStdString(), kLong);
    EXPECT_TRUE(QFileInfo(Out("empty")).isDir());
    EXPECT_EQ(FilesOnDisk(), (QSet<QString>{"root/out/a.txt", "root/out/sub/deep/b.txt"}));
    // The message prefixes are padded to one width: deflated entries print "inflating", stored
    // ones "extracting".
    EXPECT_TRUE(Printed("  inflating: sub/deep/b.txt"));
    EXPECT_TRUE(Printed(" extracting: a.txt"));
}

// With folder names off, sub/deep/b.txt lands as out/b.txt and folder entries create nothing.
TEST_F(VbuzipTest, WithoutFolderNamesEntriesLandFlat) {
    BuildTree(zip_);
    UnzipOptions options = Extraction();
    options.UseFolderNames = 0;
    ASSERT_EQ(Call(options), VBUZ_OK);
    EXPECT_EQ(FilesOnDisk(), (QSet<QString>{"root/out/a.txt", "root/out/b.txt"}));
    EXPECT_FALSE(QFileInfo::exists(Out("sub")));
}

TEST_F(VbuzipTest, ParameterErrors) {
    BuildTree(zip_);
    // Null options are rejected even with zero counts.
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, nullptr, 0, nullptr, nullptr, nullptr), VBUZ_PARAMETER);
    UnzipNameList list{};
    const UnzipOptions listing = Listing();
    // A count of 1024 is rejected before any names are read.
    EXPECT_EQ(Wiz_SingleEntryUnzip(1024, &list, 0, nullptr, &listing, nullptr), VBUZ_PARAMETER);
    // A nonzero count with a null list is rejected.
    EXPECT_EQ(Wiz_SingleEntryUnzip(1, nullptr, 0, nullptr, &listing, nullptr), VBUZ_PARAMETER);
    // The value-initialized list holds null name pointers, and a count of 1 over it is rejected.
    EXPECT_EQ(Wiz_SingleEntryUnzip(1, &list, 0, nullptr, &listing, nullptr), VBUZ_PARAMETER);
    UnzipOptions noFolder = Extraction();
    noFolder.ExtractFolder = "";
    EXPECT_EQ(Call(noFolder), VBUZ_PARAMETER);
    UnzipOptions noArchive = Extraction();
    noArchive.ZipFile = "";
    EXPECT_EQ(Call(noArchive), VBUZ_PARAMETER);
    // None of the rejected calls wrote anything.
    EXPECT_TRUE(FilesOnDisk().isEmpty());
    // Null callbacks are allowed: the call simply reports nothing.
    const UnzipOptions extraction = Extraction();
    // Null name lists with zero counts select every entry here as well.
    EXPECT_EQ(Wiz_SingleEntryUnzip(0, nullptr, 0, nullptr, &extraction, nullptr), VBUZ_OK);
    EXPECT_EQ(ReadWholeFile(Out("a.txt")).toStdString(), kText);
}

// One name that would reach outside the output folder, or a name reserved on some platforms,
// placed between two ordinary entries.
struct UnsafeRow {
    const char* name;
    std::string entry;  // "@" stands for the temporary folder's path
};

class VbuzipUnsafePath : public VbuzipTest, public ::testing::WithParamInterface<UnsafeRow> {};

// Every row must be refused with a warning while the entries around it still extract.
TEST_P(VbuzipUnsafePath, IsRefusedAndNothingLandsOutside) {
    std::string entry = GetParam().entry;
    // Replacing "@" makes the "absolute" row name a real path inside the temporary folder, so a
    // followed name would land in root/evil and show in FilesOnDisk.
    if (const size_t at = entry.find('@'); at != std::string::npos)
        entry.replace(at, 1, dir_.path().toStdString());
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .File("good.txt", kText)
                    .File(entry, "evil")
                    .File("sub/after.txt", kText)
                    .Close());
    // Both folder-name modes run on one output folder; with OverwriteExisting set the second run
    // replaces good.txt without asking, and its flat after.txt explains the third expected file.
    for (const int folders : {1, 0}) {
        // Assigning a fresh Recorder keeps the same object, so g_recorder still points at it and
        // Printed sees only this run.
        recorder_ = Recorder();
        UnzipOptions options = Extraction();
        options.UseFolderNames = folders;
        options.OverwriteExisting = 1;
        EXPECT_EQ(Call(options), VBUZ_WARNING) << "folder names " << folders;
        EXPECT_TRUE(Printed("refused")) << "folder names " << folders;
    }
    EXPECT_EQ(FilesOnDisk(),
              (QSet<QString>{"root/out/good.txt", "root/out/sub/after.txt", "root/out/after.txt"}));
}

// Backslash, drive-letter and device names are refused here too, even though this platform treats
// them as ordinary names.
INSTANTIATE_TEST_SUITE_P(
    Rows, VbuzipUnsafePath,
    ::testing::Values(UnsafeRow{"parent", "../evil"}, UnsafeRow{"parent_twice", "../../evil"},
                      UnsafeRow{"parent_inside", "sub/../../evil"},
                      UnsafeRow{"parent_backslash", "..\\evil"},
                      UnsafeRow{"absolute", "@/root/evil"},
                      UnsafeRow{"absolute_backslash", "\\evil"}, UnsafeRow{"drive", "C:/evil"},
                      UnsafeRow{"drive_relative", "c:evil"}, UnsafeRow{"device", "sub/CON"},
                      UnsafeRow{"device_extension", "nul.txt"},
                      UnsafeRow{"device_numbered", "LPT1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused link still yields VBUZ_WARNING while the regular entry after it extracts.
TEST_F(VbuzipTest, LinkEntriesAreNeverCreated) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .Link("link", "../../outside")
                    .Link("sub/abs", "/etc/passwd")
                    .File("data.txt", kText)
                    .Close());
    EXPECT_EQ(Call(Extraction()), VBUZ_WARNING);
    struct stat st;
    // lstat looks at the path itself without following it, so a nonzero return means no link or
    // file was made there.
    EXPECT_NE(::lstat(QFile::encodeName(Out("link")).constData(), &st), 0);
    EXPECT_NE(::lstat(QFile::encodeName(Out("sub/abs")).constData(), &st), 0);
    EXPECT_EQ(ReadWholeFile(Out("data.txt")).toStdString(), kText);
    EXPECT_TRUE(Printed("symbolic links are not extracted"));
}

// Links planted in the output folder before the call must never be followed, with or without
// overwrite.
TEST_F(VbuzipTest, NeverWritesThroughALinkBelowTheFolder) {
    const QString elsewhere = dir_.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(Out("")));
    WriteWholeFile(elsewhere + "/target.txt", "original");
    ASSERT_TRUE(QFile::link(elsewhere, Out("dirlink")));
    ASSERT_TRUE(QFile::link(elsewhere + "/target.txt", Out("filelink")));
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .File("dirlink/planted.txt", "evil")
                    .File("dirlink/target.txt", "evil")
                    .File("filelink", "replacement")
                    .Close());

    // Without overwrite, the existing filelink is kept as a link and the dirlink entries are
    // refused, so the target keeps "original".
    UnzipOptions keep = Extraction();
    EXPECT_EQ(Call(keep), VBUZ_WARNING);
    EXPECT_TRUE(QFileInfo(Out("filelink")).isSymLink());
    EXPECT_EQ(ReadWholeFile(elsewhere + "/target.txt"), "original");

    // With overwrite, filelink is replaced by a regular file rather than written through, while
    // dirlink stays a link and nothing reaches the folder it points to.
    UnzipOptions overwrite = Extraction();
    overwrite.OverwriteExisting = 1;
    EXPECT_EQ(Call(overwrite), VBUZ_WARNING);
    EXPECT_FALSE(QFileInfo(Out("filelink")).isSymLink());
    EXPECT_EQ(ReadWholeFile(Out("filelink")), "replacement");
    EXPECT_EQ(ReadWholeFile(elsewhere + "/target.txt"), "original");
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/planted.txt"));
    EXPECT_TRUE(QFileInfo(Out("dirlink")).isSymLink());
}

// archived is the Unix mode stored in the entry; expected is the resulting mode on disk.
struct ModeRow {
    const char* name;
    unsigned archived;
    unsigned expected;  // under umask 022
};

class VbuzipModes : public VbuzipTest, public ::testing::WithParamInterface<ModeRow> {};

// Set-user, set-group and sticky bits are dropped and the umask then applies, e.g. 03775 loses
// 03000 to give 0775, and 0775 with umask 022 gives 0755.
TEST_P(VbuzipModes, OnlyReadWriteAndRunBitsAreApplied) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .File("bin/tool", "#!/bin/sh\n", true, GetParam().archived)
                    .Close());
    ASSERT_EQ(Call(Extraction()), VBUZ_OK);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(Out("bin/tool")).constData(), &st), 0);
    // Masking with 07777 keeps the special bits, so their dropping is actually checked.
    EXPECT_EQ(st.st_mode & 07777, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, VbuzipModes,
                         ::testing::Values(ModeRow{"program_keeps_run_bit", 0755, 0755},
                                           ModeRow{"set_user_id_dropped", 04755, 0755},
                                           ModeRow{"set_group_and_sticky_dropped", 03775, 0755},
                                           ModeRow{"plain_file", 0644, 0644},
                                           ModeRow{"private_file", 0600, 0600},
                                           ModeRow{"umask_applies", 0777, 0755}),
                         [](const auto& info) { return std::string(info.param.name); });

// One overwrite case: the two option flags, the reply OnReplace gives, the content expected
// afterwards, and how many questions must be asked.
struct OverwriteRow {
    const char* name;
    int overwrite, prompt;
    int32_t answer;
    const char* content;
    size_t asked;
};

class VbuzipOverwrite : public VbuzipTest, public ::testing::WithParamInterface<OverwriteRow> {};

TEST_P(VbuzipOverwrite, ExistingFileFollowsTheOptions) {
    const OverwriteRow& row = GetParam();
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_)).File("sub/a.txt", "new").Close());
    ASSERT_TRUE(QDir().mkpath(Out("sub")));
    WriteWholeFile(Out("sub/a.txt"), "old");
    UnzipOptions options = Extraction();
    options.OverwriteExisting = row.overwrite;
    options.PromptToOverwrite = row.prompt;
    recorder_.replaceAnswer = row.answer;
    EXPECT_EQ(Call(options), VBUZ_OK);
    EXPECT_EQ(ReadWholeFile(Out("sub/a.txt")), row.content);
    // The number of questions is asserted before indexing replaceAsked, so the index below cannot
    // run past its end.
    ASSERT_EQ(recorder_.replaceAsked.size(), row.asked);
    if (row.asked) {
        // The question names the full output path, not the entry name.
        EXPECT_EQ(recorder_.replaceAsked[0], out_ + "/sub/a.txt");
    }
    // Whatever the answer, only the one file remains, with nothing left beside it.
    EXPECT_EQ(FilesOnDisk(), QSet<QString>{"root/out/sub/a.txt"});
}

// The answers are raw reply codes and the row names give the expected effect; with
// OverwriteExisting set the reply is never asked, even with prompting on.
INSTANTIATE_TEST_SUITE_P(
    Rows, VbuzipOverwrite,
    ::testing::Values(OverwriteRow{"defaults_keep", 0, 0, 0, "old", 0},
                      OverwriteRow{"overwrite_replaces", 1, 0, 0, "new", 0},
                      OverwriteRow{"overwrite_needs_no_prompt", 1, 1, 100, "new", 0},
                      OverwriteRow{"prompt_no", 0, 1, 100, "old", 1},
                      OverwriteRow{"prompt_yes", 0, 1, 102, "new", 1},
                      OverwriteRow{"prompt_all", 0, 1, 103, "new", 1},
                      OverwriteRow{"prompt_none", 0, 1, 104, "old", 1},
                      OverwriteRow{"prompt_unknown_keeps", 0, 1, 105, "old", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One reply of all or none covers the rest of the call, so two existing files cost only one
// question.
TEST_F(VbuzipTest, ReplaceAllAndNoneStopTheQuestions) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_)).File("a", "new").File("b", "new").Close());
    for (const int32_t answer : {VBUZ_REPLACE_ALL, VBUZ_REPLACE_NONE}) {
        // The files are rewritten on each pass because the first pass replaces them.
        ASSERT_TRUE(QDir().mkpath(Out("")));
        WriteWholeFile(Out("a"), "old");
        WriteWholeFile(Out("b"), "old");
        recorder_ = Recorder();
        recorder_.replaceAnswer = answer;
        UnzipOptions options = Extraction();
        options.PromptToOverwrite = 1;
        EXPECT_EQ(Call(options), VBUZ_OK);
        EXPECT_EQ(recorder_.replaceAsked.size(), 1u) << answer;
        const QByteArray expected = answer == VBUZ_REPLACE_ALL ? "new" : "old";
        EXPECT_EQ(ReadWholeFile(Out("a")), expected) << answer;
        EXPECT_EQ(ReadWholeFile(Out("b")), expected) << answer;
    }
}

// One case for ExtractOnlyNewer: the existing file's age relative to the entry and the content
// expected afterwards.
struct NewerRow {
    const char* name;
    int existingAgeDays;  // relative to the entry; 0 = no existing file
    const char* content;
};

class VbuzipNewer : public VbuzipTest, public ::testing::WithParamInterface<NewerRow> {};

TEST_P(VbuzipNewer, OnlyOlderFilesAreReplaced) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_)).File("a.txt", "archived").Close());
    if (GetParam().existingAgeDays != 0) {
        ASSERT_TRUE(QDir().mkpath(Out("")));
        WriteWholeFile(Out("a.txt"), "existing");
        // 86400 seconds per day, so -1 sets both times to one day before the entry's recorded time
        // and 1 to one day after.
        const time_t when = ZipBuilder::FixtureTime() + GetParam().existingAgeDays * 86400;
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Out("a.txt")).constData(), times, 0), 0);
    }
    UnzipOptions options = Extraction();
    options.ExtractOnlyNewer = 1;
    EXPECT_EQ(Call(options), VBUZ_OK);
    EXPECT_EQ(ReadWholeFile(Out("a.txt")), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Rows, VbuzipNewer,
                         ::testing::Values(NewerRow{"missing_is_created", 0, "archived"},
                                           NewerRow{"older_is_replaced", -1, "archived"},
                                           NewerRow{"newer_is_kept", 1, "existing"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The include name is given with its spaces, so selection matches the archive name before spaces
// turn into underscores in both folder and file names.
TEST_F(VbuzipTest, SpacesBecomeUnderscoresInTheWrittenPath) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_)).File("my dir/a b.txt", kText).Close());
    UnzipOptions options = Extraction();
    options.SpaceToUnderscore = 1;
    ASSERT_EQ(Call(options, {"my dir/a b.txt"}), VBUZ_OK);
    EXPECT_EQ(FilesOnDisk(), QSet<QString>{"root/out/my_dir/a_b.txt"});
}

// Input bytes of an entry and the bytes expected on disk with ConvertCRToCRLF set.
struct LineEndRow {
    const char* name;
    std::string in;
    std::string out;
};

class VbuzipLineEnds : public VbuzipTest, public ::testing::WithParamInterface<LineEndRow> {};

// The same bytes are written deflated and stored, so the conversion is checked for both methods.
TEST_P(VbuzipLineEnds, BecomeCrLf) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .File("t.txt", GetParam().in, true)
                    .File("s.txt", GetParam().in, false)
                    .Close());
    UnzipOptions options = Extraction();
    options.ConvertCRToCRLF = 1;
    ASSERT_EQ(Call(options), VBUZ_OK);
    EXPECT_EQ(ReadWholeFile(Out("t.txt")).toStdString(), GetParam().out);
    EXPECT_EQ(ReadWholeFile(Out("s.txt")).toStdString(), GetParam().out);
}

// kMiB.substr(1) is 1048575 bytes, so the CR after it sits at offset 1048575, the last byte of the
// first MiB, and the next byte begins the second.
const std::string kMiB(1 << 20, 'x');

// A lone CR or LF each becomes CRLF and an existing CRLF stays; in "\r\r\n" the first CR is alone
// and gains an LF while the second already pairs with one.
INSTANTIATE_TEST_SUITE_P(
    Rows, VbuzipLineEnds,
    ::testing::Values(
        LineEndRow{"lone_cr", "a\rb", "a\r\nb"}, LineEndRow{"lone_lf", "a\nb", "a\r\nb"},
        LineEndRow{"crlf_kept", "a\r\nb", "a\r\nb"}, LineEndRow{"cr_at_end", "a\r", "a\r\n"},
        LineEndRow{"cr_then_crlf", "\r\r\n", "\r\n\r\n"}, LineEndRow{"no_line_end", "abc", "abc"},
        LineEndRow{"crlf_across_reads", kMiB.substr(1) + "\r\nz", kMiB.substr(1) + "\r\nz"},
        LineEndRow{"cr_ends_a_read", kMiB.substr(1) + "\rz", kMiB.substr(1) + "\r\nz"}),
    [](const auto& info) { return std::string(info.param.name); });

// With conversion off, CR and LF bytes come out exactly as archived.
TEST_F(VbuzipTest, WithoutConversionBytesAreUnchanged) {
    const std::string bytes = "a\rb\nc\r\n\0d";
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_)).File("t.bin", bytes).Close());
    ASSERT_EQ(Call(Extraction()), VBUZ_OK);
    EXPECT_EQ(ReadWholeFile(Out("t.bin")).toStdString(), bytes);
}

// Test mode checks every entry and prints a result line but creates not even the output folder.
TEST_F(VbuzipTest, TestOnlyChecksAndWritesNothing) {
    BuildTree(zip_);
    UnzipOptions options = Extraction();
    options.TestOnly = 1;
    EXPECT_EQ(Call(options), VBUZ_OK);
    EXPECT_TRUE(Printed("    testing: sub/deep/b.txt   OK"));
    EXPECT_FALSE(QFileInfo::exists(Out("")));
}

// A stored entry whose data is changed after writing fails its CRC check.
TEST_F(VbuzipTest, DamagedDataFailsAndLeavesNoFileUnderItsName) {
    // Both entries are stored, so the payload appears in the archive as plain bytes that PatchFile
    // can find.
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .File("good.txt", kText, false)
                    .File("bad.txt", "PAYLOAD-0123456789", false)
                    .Close());
    // Only the last digit changes, so the recorded CRC no longer matches the data.
    ASSERT_TRUE(
        PatchFile(QString::fromStdString(zip_), "PAYLOAD-0123456789", "PAYLOAD-0123456780"));
    UnzipOptions test = Extraction();
    test.TestOnly = 1;
    // Test mode reports the CRC failure as VBUZ_ERROR.
    EXPECT_EQ(Call(test), VBUZ_ERROR);

    ASSERT_TRUE(QDir().mkpath(Out("")));
    // With overwrite on, the failed entry must leave the existing bad.txt as it was, and the set
    // below shows no other file left beside it while good.txt still extracts.
    WriteWholeFile(Out("bad.txt"), "previous");
    UnzipOptions options = Extraction();
    options.OverwriteExisting = 1;
    EXPECT_EQ(Call(options), VBUZ_ERROR);
    EXPECT_EQ(ReadWholeFile(Out("bad.txt")), "previous");
    EXPECT_EQ(FilesOnDisk(), (QSet<QString>{"root/out/good.txt", "root/out/bad.txt"}));
}

// An entry that inflates beyond the size its headers record (the shape of a
// decompression bomb) is stopped and never written.
TEST_F(VbuzipTest, DataBeyondTheRecordedSizeIsNotWritten) {
    // 100000 equal bytes, deflated by default.
    const std::string data(100000, 'A');
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_)).File("bomb.txt", data).Close());
    QByteArray bytes = ReadWholeFile(QString::fromStdString(zip_));
    const QByteArray recorded("\xa0\x86\x01\x00", 4);  // 100000, little-endian
    // Exactly two matches shows the pattern occurs only in the two size fields and nowhere in the
    // compressed data.
    ASSERT_EQ(bytes.count(recorded), 2);               // local and central header
    // Both size fields get a smaller value while the data and CRC stay, so inflating yields more
    // bytes than recorded.
    bytes.replace(recorded, QByteArray("\xe8\x03\x00\x00", 4));
    WriteWholeFile(QString::fromStdString(zip_), bytes);
    // Any failure code is accepted, but not even part of the file may remain.
    EXPECT_NE(Call(Extraction()), VBUZ_OK);
    EXPECT_TRUE(FilesOnDisk().isEmpty());
}

// How much of the archive survives truncation and the code listing must return.
struct DamagedArchiveRow {
    const char* name;
    int keepBytes;  // negative: counted from the end
    int32_t listResult;
};

class VbuzipDamagedArchive : public VbuzipTest,
                             public ::testing::WithParamInterface<DamagedArchiveRow> {};

TEST_P(VbuzipDamagedArchive, GivesANonZeroResultAndWritesNothing) {
    BuildTree(zip_);
    const QString zip = QString::fromStdString(zip_);
    const qint64 size = QFileInfo(zip).size();
    const int keep = GetParam().keepBytes;
    // A negative keep counts from the end, e.g. -200 keeps the file size minus 200 bytes.
    TruncateFileTo(zip, keep >= 0 ? keep : size + keep);
    // Every cut, even losing only the last byte, makes listing report VBUZ_BADZIP.
    EXPECT_EQ(Call(Listing()), GetParam().listResult);
    EXPECT_NE(Call(Extraction()), VBUZ_OK);
    UnzipOptions test = Extraction();
    test.TestOnly = 1;
    EXPECT_NE(Call(test), VBUZ_OK);
    EXPECT_TRUE(FilesOnDisk().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, VbuzipDamagedArchive,
                         ::testing::Values(DamagedArchiveRow{"empty_file", 0, VBUZ_BADZIP},
                                           DamagedArchiveRow{"first_bytes", 10, VBUZ_BADZIP},
                                           DamagedArchiveRow{"half", -200, VBUZ_BADZIP},
                                           DamagedArchiveRow{"last_byte_cut", -1, VBUZ_BADZIP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing archive gives VBUZ_NOARCHIVE; 4000 bytes that are no archive give VBUZ_BADZIP with an
// error printed.
TEST_F(VbuzipTest, MissingArchiveAndNonArchive) {
    EXPECT_EQ(Call(Listing()), VBUZ_NOARCHIVE);
    WriteWholeFile(QString::fromStdString(zip_), QByteArray(4000, 'z'));
    EXPECT_EQ(Call(Listing()), VBUZ_BADZIP);
    EXPECT_TRUE(Printed("error: cannot open"));
}

// Builds one archive per encryption method: encrypted one.txt, plain plain.txt and encrypted
// two.txt, all with the password "right".
class VbuzipEncrypted : public VbuzipTest, public ::testing::WithParamInterface<zip_uint16_t> {
protected:
    void SetUp() override {
        VbuzipTest::SetUp();
        if (GetParam() == ZIP_EM_TRAD_PKWARE) {
            // libzip 1.7.3 writes a wrong check byte for traditional encryption
            // (neither it nor Info-ZIP accepts the password), so zip(1) builds
            // this archive, one entry per run to leave plain.txt unencrypted.
            const QString files = dir_.filePath("files");
            ASSERT_TRUE(QDir().mkpath(files));
            WriteWholeFile(files + "/one.txt", "first secret");
            WriteWholeFile(files + "/plain.txt", QByteArray::fromStdString(kText));
            WriteWholeFile(files + "/two.txt", "second secret");
            const QString zip = QString::fromStdString(zip_);
            for (const QStringList& args : {QStringList{"-q", "-P", "right", zip, "one.txt"},
                                            QStringList{"-q", zip, "plain.txt"},
                                            QStringList{"-q", "-P", "right", zip, "two.txt"}}) {
                QProcess process;
                process.setWorkingDirectory(files);
                process.start("zip", args);
                // waitForFinished gives up after its default 30 seconds and returns false, which
                // fails the setup.
                ASSERT_TRUE(process.waitForFinished());
                ASSERT_EQ(process.exitCode(), 0);
            }
            // The source files are removed so FilesOnDisk later sees only extracted output.
            ASSERT_TRUE(QDir(files).removeRecursively());
            return;
        }
        // Skips the method when libzip cannot write it.
        if (!zip_encryption_method_supported(GetParam(), 1))
            GTEST_SKIP() << "libzip cannot write this encryption";
        ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                        .Encrypted("one.txt", "first secret", "right", GetParam())
                        .File("plain.txt", kText)
                        .Encrypted("two.txt", "second secret", "right", GetParam())
                        .Close());
    }
};

// Listing marks the first entry encrypted and the plain one not, and never asks for a password.
TEST_P(VbuzipEncrypted, ListingFlagsEncryptedEntries) {
    ASSERT_EQ(Call(Listing()), VBUZ_OK);
    ASSERT_EQ(recorder_.listed.size(), 3u);
    EXPECT_EQ(recorder_.listed[0].flags, unsigned(VBUZ_ENTRY_ENCRYPTED));
    EXPECT_EQ(recorder_.listed[1].flags, 0u);
    EXPECT_TRUE(recorder_.passwordEntries.empty());
}

// One request covers both encrypted entries: the accepted password is reused for two.txt.
TEST_P(VbuzipEncrypted, RightPasswordIsAskedOnceInAZeroFilledBuffer) {
    recorder_.passwords = {"right"};
    EXPECT_EQ(Call(Extraction()), VBUZ_OK);
    EXPECT_EQ(recorder_.passwordEntries, std::vector<std::string>{"one.txt"});
    EXPECT_TRUE(recorder_.passwordBuffersZero);
    // Every buffer offered must hold at least 256 bytes.
    EXPECT_GE(recorder_.smallestPasswordBuffer, 256);
    EXPECT_EQ(ReadWholeFile(Out("one.txt")), "first secret");
    EXPECT_EQ(ReadWholeFile(Out("two.txt")), "second secret");
}

// After "wrong" the same call asks again and "right" is accepted.
TEST_P(VbuzipEncrypted, WrongPasswordIsAskedAgain) {
    recorder_.passwords = {"wrong", "right"};
    EXPECT_EQ(Call(Extraction()), VBUZ_OK);
    EXPECT_EQ(recorder_.passwordEntries.size(), 2u);
    EXPECT_EQ(ReadWholeFile(Out("two.txt")), "second secret");
}

// The fourth request finds no password left, so OnPassword returns 1 and refuses.
TEST_P(VbuzipEncrypted, RefusedOrWrongPasswordsSkipTheEntries) {
    recorder_.passwords = {"bad1", "bad2", "bad3"};
    EXPECT_EQ(Call(Extraction()), VBUZ_BADPASSWORD);
    // Three tries for the first entry; the second is asked again and refused.
    EXPECT_EQ(recorder_.passwordEntries,
              (std::vector<std::string>{"one.txt", "one.txt", "one.txt", "two.txt"}));
    // Only the unencrypted entry is written.
    EXPECT_EQ(FilesOnDisk(), QSet<QString>{"root/out/plain.txt"});
}

// The test names read "traditional" and "aes256" instead of the numeric method.
INSTANTIATE_TEST_SUITE_P(Methods, VbuzipEncrypted,
                         ::testing::Values(zip_uint16_t(ZIP_EM_TRAD_PKWARE),
                                           zip_uint16_t(ZIP_EM_AES_256)),
                         [](const auto& info) {
                             return std::string(info.param == ZIP_EM_TRAD_PKWARE ? "traditional"
                                                                                 : "aes256");
                         });

// Index 3 is the fourth service call, so sub/, sub/deep/ and a.txt were handled first; a.txt is
// written, while b.txt and the later empty/ folder are never reached.
TEST_F(VbuzipTest, ServiceCallbackStopsTheCall) {
    BuildTree(zip_);
    recorder_.cancelAtService = 3;  // before sub/deep/b.txt
    EXPECT_EQ(Call(Extraction()), VBUZ_CANCELLED);
    EXPECT_EQ(recorder_.serviced.size(), 4u);
    EXPECT_EQ(FilesOnDisk(), QSet<QString>{"root/out/a.txt"});
    EXPECT_FALSE(QFileInfo::exists(Out("empty")));
}

// A MessageLevel and whether per-entry lines and problem lines are printed.
struct LevelRow {
    const char* name;
    int32_t level;
    bool entryLines;
    bool problemLines;
};

class VbuzipMessageLevel : public VbuzipTest, public ::testing::WithParamInterface<LevelRow> {};

// One good and one refused entry make both kinds of lines possible; the result is VBUZ_WARNING at
// every level.
TEST_P(VbuzipMessageLevel, SelectsWhatIsPrinted) {
    ASSERT_TRUE(
        ZipBuilder(QString::fromStdString(zip_)).File("a.txt", kText).File("../x", "x").Close());
    UnzipOptions options = Extraction();
    options.MessageLevel = GetParam().level;
    EXPECT_EQ(Call(options), VBUZ_WARNING);
    EXPECT_EQ(Printed("inflating: a.txt"), GetParam().entryLines);
    EXPECT_EQ(Printed("refused ../x"), GetParam().problemLines);
}

// Negative levels act like 0 and levels above 2 act like 2.
INSTANTIATE_TEST_SUITE_P(Rows, VbuzipMessageLevel,
                         ::testing::Values(LevelRow{"negative_as_zero", -1, true, true},
                                           LevelRow{"everything", 0, true, true},
                                           LevelRow{"problems", 1, false, true},
                                           LevelRow{"silent", 2, false, false},
                                           LevelRow{"above_two", 7, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// "name/inside" needs a folder where the file "name" already is, and "folder" would be a file over
// an existing folder; even with overwrite both keep what is there, and the call returns VBUZ_DISK.
TEST_F(VbuzipTest, FileOrFolderInTheWay) {
    ASSERT_TRUE(ZipBuilder(QString::fromStdString(zip_))
                    .File("name", "file")
                    .File("name/inside", "x")
                    .File("folder", "file over folder")
                    .Close());
    ASSERT_TRUE(QDir().mkpath(Out("folder/kept")));
    UnzipOptions options = Extraction();
    options.OverwriteExisting = 1;
    EXPECT_EQ(Call(options), VBUZ_DISK);
    EXPECT_EQ(ReadWholeFile(Out("name")), "file");
    EXPECT_TRUE(QFileInfo(Out("folder/kept")).isDir());
}

// A StructLength of 64 gets the full record, with CompressionVersion equal to libzip's own version
// string and bit 2 of Flags set.
TEST_F(VbuzipTest, VersionRecord) {
    UnzipVersionInfo info{};
    info.StructLength = 64;
    UzpVersion2(&info);
    EXPECT_EQ(info.InterfaceVersion[0], 1);
    EXPECT_STREQ(info.BetaLevel, "release");
    EXPECT_STREQ(info.Date, "2026-12-13");
    EXPECT_STREQ(info.CompressionVersion, zip_libzip_version());
    EXPECT_TRUE(info.Flags & 2);

    // With StructLength 40 the version and Flags fields are left at their zero values.
    UnzipVersionInfo shorter{};
    shorter.StructLength = 40;
    UzpVersion2(&shorter);
    EXPECT_EQ(shorter.InterfaceVersion[0], 0);
    EXPECT_EQ(shorter.Flags, 0);
}

}  // namespace
