// The wrapper: its file table, the selections it passes, its errors, and whole
// listings and extractions through the real library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "AppError.h"
#include "UnzipTestSupport.h"
#include "ZipFixture.h"
#include "cUnzip.h"
#include "mUnzip.h"

namespace {

// The timestamp that DirectoryFillsTheTable expects back on a ZipBuilder entry; the
// AddDirectoryEntry calls below only use it as a filler.
const QDateTime kFixtureDate(QDate(2021, 8, 31), QTime(10, 20));
// Short and stored, so its ratio is 100 and its packed size equals its size.
const std::string kText = "hello hello";
// A 20000-byte run of one character compresses to a tiny fraction, which is why the deflated
// entry's ratio is expected below 5.
const std::string kLong(20000, 'b');

// Fails the test when `call` returns normally. Any AppError must carry both the given number and
// the fixed source string. Exceptions of other types are not caught and reach gtest.
template <typename Call>
void ExpectAppError(Call call, int number) {
    try {
        call();
        ADD_FAILURE() << "no failure raised";
    } catch (const AppError& error) {
        EXPECT_EQ(error.Number(), number);
        EXPECT_EQ(error.Source(), "foliobind.Tessivar");
    }
}

// Archives on disk and the real library in the program folder.
class RealLibraryTest : public ::testing::Test {
protected:
    // Points the program folder at the real library for each test. out_ sits two levels below the
    // temporary folder, so extraction has to create the missing parents, and disk paths compare
    // with a root/out prefix.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        fs_util::SetProgramFolderOverride(RealLibraryFolder());
        zip_ = dir_.filePath("fixture.zip");
        out_ = dir_.filePath("root/out");
    }
    // Clears the override so later tests in the same process do not find this library.
    void TearDown() override { fs_util::SetProgramFolderOverride(QString()); }

    // Five entries, two of them folder entries. a.txt is stored, b.txt is deflated, and run.sh
    // carries mode 0755, which later tests read back as the run bit.
    void BuildTree() {
        ASSERT_TRUE(ZipBuilder(zip_)
                        .Folder("sub/")
                        .File("a.txt", kText, false)
                        .Folder("sub/deep/")
                        .File("sub/deep/b.txt", kLong, true)
                        .File("sub/run.sh", "#!/bin/sh\necho ok\n", true, 0755)
                        .Close());
    }

    // Paths relative to the temporary folder, which is why the expected sets carry the root/out
    // prefix.
    QSet<QString> FilesOnDisk() const { return FilesBelow(dir_.path()); }

    QTemporaryDir dir_;
    QString zip_;
    QString out_;
};

// Folder entries are dropped, so the five entries give three rows. Rows are numbered from 1 in
// archive order. FileDirectory uses the native separator. A stored entry reads ratio 100 and a
// packed size equal to its size. Listing must not create the output folder.
TEST_F(RealLibraryTest, DirectoryFillsTheTableWithoutFolderEntries) {
    BuildTree();
    cUnzip unzip;
    unzip.SetZipFile(zip_);
    EXPECT_EQ(unzip.Directory(), 0);
    ASSERT_EQ(unzip.FileCount(), 3);
    EXPECT_EQ(unzip.Filename(1), "a.txt");
    EXPECT_EQ(unzip.FileDirectory(1), "");
    EXPECT_EQ(unzip.FileSize(1), int(kText.size()));
    EXPECT_EQ(unzip.FileCompressionRatio(1), 100);
    EXPECT_EQ(unzip.FilePackedSize(1), int(kText.size()));
    EXPECT_EQ(unzip.FileCompressionMethod(1), "Stored");
    EXPECT_EQ(unzip.FileCRC(1), 0x012da640u);  // CRC-32 of "hello hello"
    EXPECT_EQ(unzip.FileDate(1), kFixtureDate);
    EXPECT_FALSE(unzip.FileEncrypted(1));
    EXPECT_TRUE(unzip.FileSelected(1));
    EXPECT_EQ(unzip.Filename(2), "b.txt");
    EXPECT_EQ(unzip.FileDirectory(2), "sub" + QString(QDir::separator()) + "deep");
    EXPECT_EQ(unzip.FileSize(2), int(kLong.size()));
    EXPECT_EQ(unzip.FileCompressionMethod(2), "Deflated");
    EXPECT_LT(unzip.FileCompressionRatio(2), 5);
    EXPECT_EQ(unzip.Filename(3), "run.sh");
    EXPECT_EQ(unzip.FileDirectory(3), "sub");
    EXPECT_FALSE(QFileInfo::exists(out_));
}

// Directory appends rather than replacing, so a second call repeats the three rows from index 4.
// Setting the zip file again, even to the same path, empties the table.
TEST_F(RealLibraryTest, DirectoryTwiceDoublesAndWritingZipFileEmpties) {
    BuildTree();
    cUnzip unzip;
    unzip.SetZipFile(zip_);
    unzip.Directory();
    unzip.Directory();
    ASSERT_EQ(unzip.FileCount(), 6);
    EXPECT_EQ(unzip.Filename(4), "a.txt");
    unzip.SetZipFile(zip_);
    EXPECT_EQ(unzip.FileCount(), 0);
}

TEST_F(RealLibraryTest, EncryptedEntriesAreFlaggedAndAskForTheirPassword) {
    // Skipped rather than failed where libzip cannot write AES entries.
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "no AES in libzip";
    ASSERT_TRUE(ZipBuilder(zip_)
                    .Encrypted("secret.txt", "hidden text", "pass word", ZIP_EM_AES_256)
                    .Close());
    cUnzip unzip;
    unzip.SetZipFile(zip_);
    unzip.SetUnzipFolder(out_);
    unzip.Directory();
    ASSERT_EQ(unzip.FileCount(), 1);
    EXPECT_TRUE(unzip.FileEncrypted(1));
    int requests = 0;
    // Connected after Directory, and the extraction asks exactly once. The answer pads the real
    // password with spaces; the extracted text shows the outer spaces are dropped and the inner
    // one is kept.
    QObject::connect(&unzip, &cUnzip::PasswordRequest, [&](QString& password, bool&) {
        ++requests;
        password = "  pass word ";
    });
    EXPECT_FALSE(unzip.Unzip());
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(ReadWholeFile(out_ + "/secret.txt"), "hidden text");
}

TEST_F(RealLibraryTest, UnzipExtractsEveryEntryWithItsFoldersAndRunBit) {
    BuildTree();
    ::umask(022);
    cUnzip unzip;
    unzip.SetZipFile(zip_);
    unzip.SetUnzipFolder(out_);
    unzip.SetUseFolderNames(true);
    std::vector<QString> messages;
    QObject::connect(&unzip, &cUnzip::Progress,
                     [&](int, const QString& message) { messages.push_back(message); });
    EXPECT_FALSE(unzip.Unzip());  // false: the library reported no problem
    EXPECT_EQ(FilesOnDisk(),
              (QSet<QString>{"root/out/a.txt", "root/out/sub/deep/b.txt", "root/out/sub/run.sh"}));
    EXPECT_EQ(ReadWholeFile(out_ + "/sub/deep/b.txt").toStdString(), kLong);
    EXPECT_TRUE(QFileInfo(out_ + "/sub/run.sh").isExecutable());
    EXPECT_FALSE(QFileInfo(out_ + "/a.txt").isExecutable());
    EXPECT_EQ(messages.size(), 5u);  // two folders and three files
}

// A missing archive makes the library report a problem, which Unzip returns as true.
TEST_F(RealLibraryTest, UnzipReportsAProblemAsTrue) {
    cUnzip unzip;
    unzip.SetZipFile(dir_.filePath("missing.zip"));
    unzip.SetUnzipFolder(out_);
    EXPECT_TRUE(unzip.Unzip());
}

TEST_F(RealLibraryTest, ZipSlipIsRefusedAndNothingLandsOutside) {
    // Four entries are refused: two climb out with "..", one is absolute, and one is a link to the
    // temporary folder. The expected set shows that link/through.txt is still extracted.
    ASSERT_TRUE(ZipBuilder(zip_)
                    .File("../evil.txt", "evil")
                    .File("../../evil2.txt", "evil")
                    .File(dir_.filePath("absolute.txt").toStdString(), "evil")
                    .Link("link", dir_.path().toStdString())
                    .File("link/through.txt", "evil")
                    .File("ok.txt", "fine")
                    .Close());
    cUnzip unzip;
    unzip.SetZipFile(zip_);
    unzip.SetUnzipFolder(out_);
    unzip.SetUseFolderNames(true);
    unzip.SetOverwriteExisting(true);
    std::vector<QString> messages;
    QObject::connect(&unzip, &cUnzip::Progress,
                     [&](int, const QString& message) { messages.push_back(message); });
    EXPECT_TRUE(unzip.Unzip());
    // through.txt lands inside out_ because "link" was created as a real folder, not as the
    // refused symlink.
    EXPECT_EQ(FilesOnDisk(), (QSet<QString>{"root/out/ok.txt", "root/out/link/through.txt"}));
    EXPECT_FALSE(QFileInfo(out_ + "/link").isSymLink());
    int refused = 0;
    for (const QString& message : messages) refused += message.contains("refused");
    // One refusal message for each of the four escaping entries.
    EXPECT_EQ(refused, 4);
}

// The deployment's use: the toolkit written afresh over what a previous run
// left, including a link planted where a file was.
TEST_F(RealLibraryTest, OverwriteExistingRewritesEveryFileWithoutFollowingLinks) {
    BuildTree();
    // Before the runs, a.txt holds stale text and b.txt is a symlink to a file outside out_.
    ASSERT_TRUE(QDir().mkpath(out_ + "/sub/deep"));
    WriteWholeFile(out_ + "/a.txt", "stale");
    WriteWholeFile(dir_.filePath("victim.txt"), "untouched");
    ASSERT_TRUE(QFile::link(dir_.filePath("victim.txt"), out_ + "/sub/deep/b.txt"));
    // The pass without overwrite runs first, so the planted link still exists when the overwrite
    // pass meets it.
    for (const bool overwrite : {false, true}) {
        cUnzip unzip;
        unzip.SetZipFile(zip_);
        unzip.SetUnzipFolder(out_);
        unzip.SetUseFolderNames(true);
        unzip.SetOverwriteExisting(overwrite);
        EXPECT_FALSE(unzip.Unzip());
        EXPECT_EQ(ReadWholeFile(out_ + "/a.txt").toStdString(), overwrite ? kText : "stale");
        // With overwrite the link itself is replaced by a regular file; the victim check below
        // shows nothing was written through it.
        EXPECT_EQ(QFileInfo(out_ + "/sub/deep/b.txt").isSymLink(), !overwrite);
        EXPECT_EQ(ReadWholeFile(dir_.filePath("victim.txt")), "untouched");
    }
    // After both passes b.txt holds the archive's content.
    EXPECT_EQ(ReadWholeFile(out_ + "/sub/deep/b.txt").toStdString(), kLong);
}

TEST_F(RealLibraryTest, OverwritePromptAnswersReachTheLibrary) {
    BuildTree();
    ASSERT_TRUE(QDir().mkpath(out_));
    WriteWholeFile(out_ + "/a.txt", "old");
    // By the check below, answer 100 keeps the old a.txt and answer 102 lets the archive's copy
    // replace it.
    for (const int answer : {100, 102}) {
        cUnzip unzip;
        unzip.SetZipFile(zip_);
        unzip.SetUnzipFolder(out_);
        unzip.SetUseFolderNames(true);
        unzip.SetPromptToOverwrite(true);
        QStringList asked;
        QObject::connect(&unzip, &cUnzip::OverwritePrompt, [&](const QString& file, int& response) {
            asked << file;
            response = answer;
        });
        EXPECT_FALSE(unzip.Unzip());
        // Only a.txt is asked about, since it is the only file present before the run.
        EXPECT_EQ(asked, QStringList{out_ + "/a.txt"}) << answer;
        EXPECT_EQ(ReadWholeFile(out_ + "/a.txt").toStdString(), answer == 100 ? "old" : kText);
        // Every later run finds the other files too.
        WriteWholeFile(out_ + "/a.txt", "old");
        // Removing sub keeps b.txt and run.sh from being present when the next answer runs, so its
        // prompt list is again just a.txt.
        QDir(out_ + "/sub").removeRecursively();
    }
}

TEST_F(RealLibraryTest, CancelStopsTheExtraction) {
    BuildTree();
    cUnzip unzip;
    unzip.SetZipFile(zip_);
    unzip.SetUnzipFolder(out_);
    unzip.SetUseFolderNames(true);
    QStringList notices;
    // The handler sees each entry's archive name, folder entries included, in archive order before
    // that entry is extracted. Cancelling at sub/deep/ leaves only a.txt on disk, and the
    // cancelled run returns true.
    QObject::connect(&unzip, &cUnzip::Cancel, [&](const QString& notice, bool& cancel) {
        notices << notice;
        cancel = notice == "sub/deep/";
    });
    EXPECT_TRUE(unzip.Unzip());
    EXPECT_EQ(notices, (QStringList{"sub/", "a.txt", "sub/deep/"}));
    EXPECT_EQ(FilesOnDisk(), QSet<QString>{"root/out/a.txt"});
}

// Reads the real library's version fields. The extra text is compared with its trailing spaces, so
// the padding must be kept.
TEST_F(RealLibraryTest, GetVersionReadsTheFourthVersionAndTheTexts) {
    cUnzip unzip;
    int major = -1, minor = -1, revision = -1;
    QDateTime date;
    QString extra;
    unzip.GetVersion(major, minor, revision, date, extra);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(date, QDateTime(QDate(2026, 12, 13), QTime(0, 0)));
    EXPECT_EQ(extra, "release   ");
}

// Selections made in the table, as the library receives them.
class SelectionTest : public ::testing::Test {
protected:
    // A list-only call replies with three Message callbacks, one of them the folder entry "sub/",
    // which the wrapper drops, leaving two rows. An extraction call records the include names it
    // received. Both return 0 for no problem.
    void SetUp() override {
        library_.Play([this](const LibraryCall& call) {
            if (call.options->ListOnly) {
                call.callbacks->Message(0, 10, 100, 1, 1, 2020, 0, 0, 0, "a.txt", "Stored", 0, 0);
                call.callbacks->Message(0, 0, 0, 1, 1, 2020, 0, 0, 0, "sub/", "Stored", 0, 0);
                call.callbacks->Message(0, 10, 100, 1, 1, 2020, 0, 0, 0, "sub/b.txt", "Stored", 0,
                                        0);
                return 0;
            }
            std::vector<std::string> names;
            for (int i = 0; i < call.includeCount; ++i) names.emplace_back(call.includes->Names[i]);
            passed_.push_back(names);
            return 0;
        });
        // Neither path needs to exist, because the scripted library never opens them.
        unzip_.SetZipFile("/archive.zip");
        unzip_.SetUnzipFolder("/out");
    }

    // Declared before unzip_, so the program folder override and the script are in place before
    // cUnzip is built, and they outlive it.
    ScriptedLibrary library_;
    cUnzip unzip_;
    std::vector<std::vector<std::string>> passed_;
};

// list runs Directory first. deselect holds 1-based row indexes. passed is the include list the
// library must receive.
struct SelectionRow {
    const char* name;
    bool list;
    std::vector<int> deselect;
    std::vector<std::string> passed;
};

class Selection : public SelectionTest, public ::testing::WithParamInterface<SelectionRow> {};

// When every row is selected, and on a fresh object with no table, no names are passed. A
// deselected row removes only its own path, and the folder and name are joined with "/", as in
// "sub/b.txt".
TEST_P(Selection, PassesTheSelectedPathsOrNoneForAll) {
    if (GetParam().list) {
        unzip_.Directory();
        ASSERT_EQ(unzip_.FileCount(), 2);
    }
    for (const int index : GetParam().deselect) unzip_.SetFileSelected(index, false);
    EXPECT_FALSE(unzip_.Unzip());
    ASSERT_EQ(passed_.size(), 1u);
    EXPECT_EQ(passed_[0], GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Selection,
    ::testing::Values(SelectionRow{"fresh_object_extracts_all", false, {}, {}},
                      SelectionRow{"all_selected", true, {}, {}},
                      SelectionRow{"root_entry_deselected", true, {1}, {"sub/b.txt"}},
                      SelectionRow{"folder_entry_deselected", true, {2}, {"a.txt"}},
                      SelectionRow{"none_selected", true, {1, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no zip file set, Unzip returns false and never reaches the library; the scripted call count
// stays 0.
TEST_F(SelectionTest, EmptyZipFileNeverCallsTheLibrary) {
    cUnzip unzip;
    unzip.SetUnzipFolder("/out");
    EXPECT_FALSE(unzip.Unzip());
    EXPECT_EQ(library_.Calls(), 0);
}

// Deselecting and then reselecting row 1 restores it, so only row 2's absence shows in the include
// list.
TEST_F(SelectionTest, ReselectingRestoresTheEntry) {
    unzip_.Directory();
    unzip_.SetFileSelected(1, false);
    EXPECT_FALSE(unzip_.FileSelected(1));
    unzip_.SetFileSelected(1, true);
    EXPECT_TRUE(unzip_.FileSelected(1));
    unzip_.SetFileSelected(2, false);
    unzip_.Unzip();
    EXPECT_EQ(passed_.back(), std::vector<std::string>{"a.txt"});
}

struct PackedRow {
    const char* name;
    qint32 size;
    qint32 ratio;
    // For the overflow rows the test expects AppError::kOverflow instead of a value.
    int packed;  // -1: overflow
};

class PackedSize : public ::testing::TestWithParam<PackedRow> {};

// Packed size is size times ratio over 100. For example, 7 × 33 = 231 truncates to 2, and -7 × 33
// = -231 gives -2, toward zero. 21474836 × 100 = 2147483600 still fits, while 2147483647 × 2 and
// 30000000 × 100 = 3000000000 exceed the int32 range.
TEST_P(PackedSize, IsSizeTimesRatioOver100) {
    cUnzip unzip;
    unzip.AddDirectoryEntry("a", "", kFixtureDate, GetParam().size, 0, false, GetParam().ratio,
                            "Stored");
    // A negative size is compared directly, because its expected packed value is legitimately
    // negative.
    if (GetParam().packed >= 0 || GetParam().size < 0)
        EXPECT_EQ(unzip.FilePackedSize(1), GetParam().packed);
    else
        ExpectAppError([&] { unzip.FilePackedSize(1); }, AppError::kOverflow);
}

INSTANTIATE_TEST_SUITE_P(Rows, PackedSize,
                         ::testing::Values(PackedRow{"example", 1000, 55, 550},
                                           PackedRow{"empty", 0, 0, 0},
                                           PackedRow{"truncated", 7, 33, 2},
                                           PackedRow{"toward_zero", -7, 33, -2},
                                           PackedRow{"largest_size", 2147483647, 1, 21474836},
                                           PackedRow{"product_at_limit", 21474836, 100, 21474836},
                                           PackedRow{"product_over", 2147483647, 2, -1},
                                           PackedRow{"large_entry", 30000000, 100, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty name and a name made of one NUL character add no row. Any other name is added even with
// a folder set.
TEST(AddDirectoryEntry, IgnoresEmptyAndZeroNames) {
    cUnzip unzip;
    unzip.AddDirectoryEntry("", "sub", kFixtureDate, 1, 0, false, 100, "Stored");
    unzip.AddDirectoryEntry(QString(QChar(0)), "sub", kFixtureDate, 1, 0, false, 100, "Stored");
    EXPECT_EQ(unzip.FileCount(), 0);
    unzip.AddDirectoryEntry("x", "sub", kFixtureDate, 1, 0, false, 100, "Stored");
    EXPECT_EQ(unzip.FileCount(), 1);
}

struct RangeRow {
    const char* name;
    std::function<void(cUnzip&, int)> access;
};

class RangeError : public ::testing::TestWithParam<RangeRow> {};

// Valid indexes run from 1 to FileCount. Indexes 0, -1 and 3 must raise kOutOfRange without
// changing the table: two rows remain and row 1 stays selected, even for SetFileSelected.
TEST_P(RangeError, OutsideOneToFileCount) {
    cUnzip unzip;
    unzip.AddDirectoryEntry("a", "", kFixtureDate, 10, 1, false, 100, "Stored");
    unzip.AddDirectoryEntry("b", "", kFixtureDate, 20, 2, false, 100, "Stored");
    for (const int index : {0, -1, 3})
        ExpectAppError([&] { GetParam().access(unzip, index); }, AppError::kOutOfRange);
    EXPECT_NO_THROW(GetParam().access(unzip, 2));
    EXPECT_EQ(unzip.FileCount(), 2);
    EXPECT_TRUE(unzip.FileSelected(1));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RangeError,
    ::testing::Values(
        RangeRow{"Filename", [](cUnzip& u, int i) { u.Filename(i); }},
        RangeRow{"FileDirectory", [](cUnzip& u, int i) { u.FileDirectory(i); }},
        RangeRow{"FileSize", [](cUnzip& u, int i) { u.FileSize(i); }},
        RangeRow{"FilePackedSize", [](cUnzip& u, int i) { u.FilePackedSize(i); }},
        RangeRow{"FileCompressionRatio", [](cUnzip& u, int i) { u.FileCompressionRatio(i); }},
        RangeRow{"FileDate", [](cUnzip& u, int i) { u.FileDate(i); }},
        RangeRow{"FileCRC", [](cUnzip& u, int i) { u.FileCRC(i); }},
        RangeRow{"FileCompressionMethod", [](cUnzip& u, int i) { u.FileCompressionMethod(i); }},
        RangeRow{"FileEncrypted", [](cUnzip& u, int i) { u.FileEncrypted(i); }},
        RangeRow{"FileSelected", [](cUnzip& u, int i) { u.FileSelected(i); }},
        RangeRow{"SetFileSelected", [](cUnzip& u, int i) { u.SetFileSelected(i, false); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntryPathRow {
    const char* name;
    QString folder;
    QString entry;
    QString path;
};

class EntryPath : public ::testing::TestWithParam<EntryPathRow> {};

// A folder made of one NUL character counts as empty, and separators inside the folder come out as
// "/", as in "a/b/c".
TEST_P(EntryPath, JoinsFolderAndNameWithSlash) {
    EXPECT_EQ(cUnzip::BuildEntryPath(GetParam().folder, GetParam().entry), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryPath,
    ::testing::Values(EntryPathRow{"root", "", "a.txt", "a.txt"},
                      EntryPathRow{"zero_folder", QString(QChar(0)), "a.txt", "a.txt"},
                      EntryPathRow{"folder", "sub", "a.txt", "sub/a.txt"},
                      EntryPathRow{"nested_native", "a" + QString(QDir::separator()) + "b", "c",
                                   "a/b/c"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each flag starts false. Setting one must change no other flag, and it is cleared again so the
// next iteration starts from all false.
TEST(Options, StartClearAndReadBackWhatIsWritten) {
    cUnzip unzip;
    const std::vector<std::pair<std::function<bool()>, std::function<void(bool)>>> flags = {
        {[&] { return unzip.ExtractOnlyNewer(); }, [&](bool v) { unzip.SetExtractOnlyNewer(v); }},
        {[&] { return unzip.SpaceToUnderScore(); }, [&](bool v) { unzip.SetSpaceToUnderScore(v); }},
        {[&] { return unzip.PromptToOverwrite(); }, [&](bool v) { unzip.SetPromptToOverwrite(v); }},
        {[&] { return unzip.TestZip(); }, [&](bool v) { unzip.SetTestZip(v); }},
        {[&] { return unzip.UseFolderNames(); }, [&](bool v) { unzip.SetUseFolderNames(v); }},
        {[&] { return unzip.OverwriteExisting(); }, [&](bool v) { unzip.SetOverwriteExisting(v); }},
        {[&] { return unzip.ConvertCRToCRLF(); }, [&](bool v) { unzip.SetConvertCRToCRLF(v); }},
        {[&] { return unzip.CaseSensitiveFileNames(); },
         [&](bool v) { unzip.SetCaseSensitiveFileNames(v); }}};
    for (size_t i = 0; i < flags.size(); ++i) {
        EXPECT_FALSE(flags[i].first()) << i;
        flags[i].second(true);
        for (size_t j = 0; j < flags.size(); ++j) EXPECT_EQ(flags[j].first(), j == i) << i << j;
        flags[i].second(false);
    }
    // The message level, zip file, unzip folder and file count also start at zero or empty.
    EXPECT_EQ(unzip.MessageLevel(), 0);
    unzip.SetMessageLevel(2);
    EXPECT_EQ(unzip.MessageLevel(), 2);
    EXPECT_EQ(unzip.ZipFile(), "");
    EXPECT_EQ(unzip.UnzipFolder(), "");
    EXPECT_EQ(unzip.FileCount(), 0);
}

}  // namespace
