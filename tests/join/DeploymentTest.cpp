/*
 * Tests the toolkit deployment the join run uses: placing the carried archive in the temporary
 * folder, unpacking it into a private deployment folder and removing it again. Leftover archives
 * and folders in many shapes, among them links, open modes and other users' files, are planted
 * first. The tests check that only a whole archive of ours is reused, that nothing is written
 * through a link, and that another user's files are refused and left in place. Further tests cover
 * folder deletion, the no-overwrite writer and the temporary folder check on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "AppError.h"
#include "ConverterCommands.h"
#include "Deployment.h"
#include "FileSystem.h"
#include "JoinTestSupport.h"
#include "TestPaths.h"
#include "ToolkitBundle.h"

using deployment::ToolkitDeployment;
using namespace join_test;

namespace {

// Loaded once and kept for the whole test program, so every test and every row's setUp compares
// against the same carried bytes.
const QByteArray& Carried() {
    static const QByteArray bytes = LoadToolkitBundle();
    return bytes;
}

// Gives a file an old modification time, so a rewrite shows.
void MakeOld(const QString& path) {
    // Access and modification time both; 1000000000 is the mark the archive rows compare against.
    const timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    // lutimes changes a link itself rather than its target, so a planted link gets the old time
    // too.
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

time_t ModifiedAt(const QString& path) {
    struct stat st;
    // A missing path gives 0, which never equals the old mark.
    return LinkStat(path, &st) ? st.st_mtime : 0;
}

bool IsOurPrivateFile(const QString& path) {
    struct stat st;
    // Private means a regular file of the current effective user with no group or other bits: 0600
    // and 0700 pass, 0640 fails.
    return LinkStat(path, &st) && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// A step that failed, as the join run would report it.
struct Failure {
    // Label of the step that threw.
    int label;
    QString description;
};

// Runs every step of the deployment the way the join run does: a failing step
// is recorded and the next one runs. `after` looks at the folders once a step
// has run.
std::vector<Failure> RunLikeTheJoin(
    ToolkitDeployment& d, const std::function<void(const ToolkitDeployment::Step&)>& after = {}) {
    std::vector<Failure> failures;
    // Run calls this once per step; only AppError is caught and recorded, so any other exception
    // still ends the test, and `after` runs whether the step succeeded or not.
    d.Run([&](const ToolkitDeployment::Step& step, const std::function<void()>& run) {
        try {
            run();
        } catch (const AppError& e) {
            failures.push_back({step.label, e.Description()});
        }
        if (after) after(step);
    });
    return failures;
}

bool Is(const ToolkitDeployment::Step& step, void (ToolkitDeployment::*action)()) {
    // Steps are told apart by comparing member-function pointers.
    return step.action == action;
}

class DeploymentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env_.IsValid());
        ASSERT_FALSE(Carried().isEmpty()) << "the program carries no toolkit";
    }
    QString T() const { return env_.Temp(); }
    QString Archive() const { return converter::ArchiveFile(T()); }
    QString Folder() const { return converter::DeploymentFolder(T()); }

    Environment env_;
};

TEST_F(DeploymentTest, CleanTemporaryFolderGetsTheToolkitAndKeepsNothingAfterwards) {
    ToolkitDeployment d;
    bool sawArchive = false;
    const auto failures = RunLikeTheJoin(d, [&](const ToolkitDeployment::Step& step) {
        // Until it is unpacked the archive file is ours alone and holds the carried bytes.
        if (Is(step, &ToolkitDeployment::PlaceArchiveFile)) {
            sawArchive = true;
            EXPECT_TRUE(IsOurPrivateFile(Archive()));
            EXPECT_EQ(ReadFile(Archive()), Carried());
        }
        // Compared in canonical form, so a link in the program folder's path cannot make the two
        // differ.
        if (Is(step, &ToolkitDeployment::EnterProgramFolder)) {
            EXPECT_EQ(QDir::currentPath(), QDir(test_paths::ProgramDir()).canonicalPath());
        }
    });
    EXPECT_TRUE(sawArchive);
    // The streamed message is evaluated only when the expectation fails, so front() is read only
    // from a non-empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front().description.toStdString();

    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    // The archive is gone once it has been unpacked.
    EXPECT_FALSE(fs_util::PathExists(Archive()));
    EXPECT_EQ(Mode(Folder()), 0700u);
    // The programs keep their run bits, and they do run from there.
    EXPECT_TRUE(Mode(converter::Installer(T())) & S_IXUSR);
    EXPECT_TRUE(Mode(converter::JoinTool(T())) & S_IXUSR);
    EXPECT_TRUE(fs_util::FileExists(converter::PluginArchive(T())));

    // Removal must leave the temporary folder empty, archive included.
    d.RemoveDeploymentFolder();
    EXPECT_EQ(Entries(T()), QStringList());
}

// A calibre.zip found in place: used when it is ours and whole, otherwise
// replaced by the carried bytes; never written through.
struct ArchiveRow {
    const char* name;
    // Plants whatever the row needs at the archive path; the second path is a file outside the
    // temporary folder.
    std::function<void(const QString& archive, const QString& elsewhere)> setUp;
    // Whether the carried bytes must have been written afresh instead of the leftover being
    // reused.
    bool rewritten;
};

class LeftoverArchiveTest : public DeploymentTest,
                            public ::testing::WithParamInterface<ArchiveRow> {};

TEST_P(LeftoverArchiveTest, IsUsedOnlyWhenWholeAndOurs) {
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.zip"));
    GetParam().setUp(Archive(), victim);
    // Aging the planted archive, or the planted link itself, lets the step callback tell a rewrite
    // from reuse by modification time.
    MakeOld(Archive());
    const QByteArray victimBefore = ReadFile(victim);

    ToolkitDeployment d;
    bool sawArchive = false;
    const auto failures = RunLikeTheJoin(d, [&](const ToolkitDeployment::Step& step) {
        if (!Is(step, &ToolkitDeployment::PlaceArchiveFile)) return;
        sawArchive = true;
        EXPECT_TRUE(IsOurPrivateFile(Archive()));
        EXPECT_EQ(ReadFile(Archive()), Carried());
        // A rewrite gives a fresh time; only the row WholeAndOurs expects the old mark to survive.
        EXPECT_EQ(ModifiedAt(Archive()) != 1000000000, GetParam().rewritten);
        // The outside file must be unchanged, also for the rows that link to it.
        EXPECT_EQ(ReadFile(victim), victimBefore) << "written through a link";
    });
    EXPECT_TRUE(sawArchive);
    EXPECT_TRUE(failures.empty()) << failures.front().description.toStdString();
    EXPECT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    EXPECT_FALSE(fs_util::PathExists(Archive()));
    d.RemoveDeploymentFolder();
}

INSTANTIATE_TEST_SUITE_P(
    Archives, LeftoverArchiveTest,
    ::testing::Values(
        ArchiveRow{"WholeAndOurs",
                   [](const QString& a, const QString&) { WriteFile(a, Carried()); }, false},
        ArchiveRow{"TruncatedByAnInterruptedRun",
                   [](const QString& a, const QString&) {
                       // Half of the carried bytes, as a run cut short would leave.
                       WriteFile(a, Carried().left(Carried().size() / 2));
                   },
                   true},
        ArchiveRow{"SameSizeOtherBytes",
                   [](const QString& a, const QString&) {
                       QByteArray b = Carried();
                       // XOR with a non-zero value always changes the byte, so the size matches
                       // while one byte in the middle differs.
                       b[b.size() / 2] = char(b[b.size() / 2] ^ 0x5a);
                       WriteFile(a, b);
                   },
                   true},
        ArchiveRow{"OpenToOthers",
                   [](const QString& a, const QString&) { WriteFile(a, Carried(), 0666); }, true},
        ArchiveRow{"LinkToAFileElsewhere",
                   [](const QString& a, const QString& victim) {
                       // The archive path becomes a link to someone else's file.
                       WriteFile(victim, QByteArrayLiteral("someone else's file"));
                       MakeLink(victim, a);
                   },
                   true},
        ArchiveRow{"DanglingLink",
                   [](const QString& a, const QString& victim) { MakeLink(victim, a); }, true},
        ArchiveRow{"FolderOfThatName",
                   [](const QString& a, const QString&) {
                       // A non-empty folder stands where the archive file should be.
                       MakeFolder(a);
                       WriteFile(a + QStringLiteral("/inner"), QByteArrayLiteral("x"));
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeploymentTest, AnotherUsersArchiveIsRefusedAndLeftAlone) {
    // GiveToOtherUser needs the right to change owners.
    if (!CanChangeOwner()) GTEST_SKIP() << "making a file another user's needs root";
    WriteFile(Archive(), QByteArrayLiteral("PK planted"), 0644);
    GiveToOtherUser(Archive());

    ToolkitDeployment d;
    const auto failures = RunLikeTheJoin(d);
    // Exactly one step fails; the label and text checked below identify it, and the later steps
    // still run without unpacking anything.
    ASSERT_EQ(failures.size(), 1u) << "another user's archive was accepted";
    EXPECT_EQ(failures[0].label, 114);
    EXPECT_TRUE(failures[0].description.contains(QStringLiteral("belongs to another user")));
    EXPECT_TRUE(failures[0].description.contains(Archive()));
    // Removal runs before the checks, so the planted archive must also survive the clean-up step.
    d.RemoveDeploymentFolder();
    EXPECT_FALSE(d.UnzipRan());
    EXPECT_FALSE(d.Unpacked());
    EXPECT_EQ(ReadFile(Archive()), QByteArrayLiteral("PK planted"));
    EXPECT_FALSE(fs_util::PathExists(Folder())) << "unpacked without a trusted archive";
}

TEST_F(DeploymentTest, LeftoverFolderOfOursIsUnpackedIntoAfreshAndRemovedAtTheEnd) {
    MakeFolder(Folder());
    const QByteArray planted("#!/bin/sh\necho stale\n");
    // A stale shell script stands at the join tool's path inside a folder of ours.
    WriteFile(converter::JoinTool(T()), planted, 0700);
    WriteFile(Folder() + QStringLiteral("/old.txt"), QByteArrayLiteral("from an earlier run"));

    ToolkitDeployment d;
    d.Run();
    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    // The carried program replaced the stale one; the other leftover stayed.
    const QByteArray tool = ReadFile(converter::JoinTool(T()));
    EXPECT_NE(tool, planted);
    // The literal is split because a \x escape takes every following hex digit, so "\x7fELF" would
    // swallow the E; \x7f followed by ELF is the ELF file signature.
    EXPECT_TRUE(
        tool.startsWith("\x7f"
                        "ELF"));
    // Leftovers other than the carried names stay; the whole folder goes only at removal.
    EXPECT_TRUE(fs_util::FileExists(Folder() + QStringLiteral("/old.txt")));

    d.RemoveDeploymentFolder();
    EXPECT_FALSE(fs_util::PathExists(Folder()));
    EXPECT_EQ(Entries(T()), QStringList());
}

// A leftover deployment folder that someone else could have changed: replaced
// when it is ours, refused when it is not; nothing is ever written through it.
struct FolderRow {
    const char* name;
    // Plants the leftover folder; the second argument is a folder outside whose contents must
    // never change.
    std::function<void(const QString& folder, const QString& elsewhere)> setUp;
    // Whether Run must throw for another user's folder instead of replacing it.
    bool refused;
};

class HostileFolderTest : public DeploymentTest, public ::testing::WithParamInterface<FolderRow> {};

TEST_P(HostileFolderTest, IsNeverUsedAsItStands) {
    // Only the refused rows need another owner, so only they skip without that right.
    if (GetParam().refused && !CanChangeOwner())
        GTEST_SKIP() << "needs root to make another user's folder";
    QTemporaryDir elsewhere;
    WriteFile(elsewhere.filePath(QStringLiteral("keep.txt")), QByteArrayLiteral("keep"));
    GetParam().setUp(Folder(), elsewhere.path());
    const QStringList elsewhereBefore = Entries(elsewhere.path());

    ToolkitDeployment d;
    // Run without a callback lets a step's AppError escape; a refusal must name the other owner.
    bool threw = false;
    try {
        d.Run();
    } catch (const AppError& e) {
        threw = true;
        EXPECT_TRUE(e.Description().contains(QStringLiteral("belongs to another user")))
            << e.Description().toStdString();
    }
    // Checked for every row, refused or not.
    EXPECT_EQ(Entries(elsewhere.path()), elsewhereBefore) << "written through a link";
    EXPECT_EQ(ReadFile(elsewhere.filePath(QStringLiteral("keep.txt"))), QByteArrayLiteral("keep"));

    if (GetParam().refused) {
        EXPECT_TRUE(threw);
        EXPECT_FALSE(d.UnzipRan());
        // A refused folder keeps its planted file, through the removal step too.
        EXPECT_TRUE(fs_util::FileExists(Folder() + QStringLiteral("/planted")));
        d.RemoveDeploymentFolder();
        EXPECT_TRUE(fs_util::FileExists(Folder() + QStringLiteral("/planted")))
            << "another user's folder was deleted";
        return;
    }
    EXPECT_FALSE(threw);
    ASSERT_TRUE(d.Unpacked()) << d.UnpackProblem().toStdString();
    struct stat st;
    ASSERT_TRUE(LinkStat(Folder(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Exactly the three carried names: for every accepted row the leftover was replaced, so
    // planted files, the lib subfolder and any link are gone.
    EXPECT_EQ(Entries(Folder()),
              (QStringList{QStringLiteral("EpubMerge.zip"), QStringLiteral("calibre-customize.exe"),
                           QStringLiteral("calibre-debug.exe")}));
    // The join tool is a real file, not the planted link.
    EXPECT_FALSE(IsLink(converter::JoinTool(T())));
    d.RemoveDeploymentFolder();
    EXPECT_EQ(Entries(T()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, HostileFolderTest,
    ::testing::Values(
        FolderRow{"LinkToAFolderElsewhere",
                  [](const QString& f, const QString& elsewhere) { MakeLink(elsewhere, f); },
                  false},
        FolderRow{"OpenToOthers",
                  [](const QString& f, const QString&) {
                      // World-writable folder holding a planted runnable script.
                      MakeFolder(f, 0777);
                      WriteFile(f + QStringLiteral("/planted"), QByteArrayLiteral("#!/bin/sh\n"),
                                0755);
                  },
                  false},
        FolderRow{"SubfolderOpenToOthers",
                  [](const QString& f, const QString&) {
                      MakeFolder(f);
                      // Only a subfolder is open, so the check must look below the top folder.
                      MakeFolder(f + QStringLiteral("/lib"), 0777);
                      WriteFile(f + QStringLiteral("/lib/planted"), QByteArrayLiteral("x"));
                  },
                  false},
        FolderRow{"CarriedNameIsALink",
                  [](const QString& f, const QString& elsewhere) {
                      MakeFolder(f);
                      // The carried join tool's name is taken by a link to the outside file.
                      MakeLink(elsewhere + QStringLiteral("/keep.txt"),
                               f + QStringLiteral("/calibre-debug.exe"));
                  },
                  false},
        FolderRow{"FileInsideOwnedByAnother",
                  [](const QString& f, const QString&) {
                      // Without the right to change owners this row plants nothing and runs with
                      // no leftover folder at all.
                      if (!CanChangeOwner()) return;
                      MakeFolder(f);
                      WriteFile(f + QStringLiteral("/planted"), QByteArrayLiteral("x"));
                      GiveToOtherUser(f + QStringLiteral("/planted"));
                  },
                  false},
        FolderRow{"AnotherUsersFolder",
                  [](const QString& f, const QString&) {
                      MakeFolder(f, 0755);
                      WriteFile(f + QStringLiteral("/planted"), QByteArrayLiteral("#!/bin/sh\n"),
                                0755);
                      // The planted file is given away before its folder, so both belong to the
                      // other user.
                      GiveToOtherUser(f + QStringLiteral("/planted"));
                      GiveToOtherUser(f);
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeploymentTest, DeleteFolderTreeRemovesEverythingAndFollowsNoLink) {
    QTemporaryDir elsewhere;
    const QString victimFolder = elsewhere.filePath(QStringLiteral("victim"));
    MakeFolder(victimFolder);
    WriteFile(victimFolder + QStringLiteral("/v.txt"), QByteArrayLiteral("v"));
    const QString victimFile = elsewhere.filePath(QStringLiteral("victim.txt"));
    WriteFile(victimFile, QByteArrayLiteral("w"));

    const QString tree = T() + QStringLiteral("/tree");
    MakeFolder(tree);
    // Read-only files, hidden entries and folders without write bits, so removal must reopen
    // folders before emptying them.
    WriteFile(tree + QStringLiteral("/read-only.txt"), "r", 0400);
    WriteFile(tree + QStringLiteral("/.hidden"), "h", 0644);
    MakeFolder(tree + QStringLiteral("/.hidden-folder"));
    WriteFile(tree + QStringLiteral("/.hidden-folder/inner"), "i", 0444);
    MakeFolder(tree + QStringLiteral("/sub"));
    MakeFolder(tree + QStringLiteral("/sub/deeper"));
    WriteFile(tree + QStringLiteral("/sub/deeper/read-only.bin"), "d", 0400);
    // Mode 0500 forbids removing entries until the folder is writable again; sub and tree itself
    // get the same mode.
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/sub/deeper")).constData(), 0500),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/sub")).constData(), 0500), 0);
    // Links to a folder, to a file and to nothing, plus a fifo, all inside the tree.
    MakeLink(victimFolder, tree + QStringLiteral("/link-to-folder"));
    MakeLink(victimFile, tree + QStringLiteral("/link-to-file"));
    MakeLink(T() + QStringLiteral("/nothing"), tree + QStringLiteral("/dangling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/fifo")).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree).constData(), 0500), 0);

    deployment::DeleteFolderTree(tree);
    EXPECT_FALSE(fs_util::PathExists(tree));
    // Not even a link is left at the tree's path.
    EXPECT_FALSE(IsLink(tree));
    // The links' targets keep their contents, so no link was followed.
    EXPECT_EQ(Entries(victimFolder), QStringList{QStringLiteral("v.txt")});
    EXPECT_EQ(ReadFile(victimFile), QByteArrayLiteral("w"));
}

TEST_F(DeploymentTest, DeleteFolderTreeLeavesFilesLinksAndMissingPathsAlone) {
    const QString file = T() + QStringLiteral("/a-file");
    WriteFile(file, QByteArrayLiteral("stays"));
    QTemporaryDir elsewhere;
    WriteFile(elsewhere.filePath(QStringLiteral("inside")), QByteArrayLiteral("stays"));
    const QString link = T() + QStringLiteral("/link");
    MakeLink(elsewhere.path(), link);

    // Each call must leave its path as it is: a file, a link to a folder, a missing path and an
    // empty path.
    deployment::DeleteFolderTree(file);
    deployment::DeleteFolderTree(link);
    deployment::DeleteFolderTree(T() + QStringLiteral("/missing"));
    deployment::DeleteFolderTree(QString());

    EXPECT_EQ(ReadFile(file), QByteArrayLiteral("stays"));
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(Entries(elsewhere.path()), QStringList{QStringLiteral("inside")});
}

TEST_F(DeploymentTest, WriteBytesToNewFileCreatesPrivatelyAndNeverOverwrites) {
    const QString path = T() + QStringLiteral("/new.bin");
    deployment::WriteBytesToNewFile(QByteArray("\0\1\2", 3), path);
    EXPECT_EQ(ReadFile(path), QByteArray("\0\1\2", 3));
    EXPECT_TRUE(IsOurPrivateFile(path));

    // A second write to an existing path neither replaces the bytes nor throws, since an escaping
    // exception would fail the test.
    deployment::WriteBytesToNewFile(QByteArrayLiteral("other"), path);
    EXPECT_EQ(ReadFile(path), QByteArray("\0\1\2", 3));

    // A dangling link: PathExists does not see it, but the link is never followed.
    const QString target = T() + QStringLiteral("/target");
    const QString link = T() + QStringLiteral("/link.bin");
    MakeLink(target, link);
    // Writing to a dangling link throws, and its target is never created.
    EXPECT_THROW(deployment::WriteBytesToNewFile(QByteArrayLiteral("x"), link), AppError);
    EXPECT_FALSE(fs_util::PathExists(target));
}

struct TempFolderRow {
    const char* name;
    // Mode the folder is created with.
    mode_t mode;
    // Whether the folder is handed to another user after creation.
    bool otherOwner;
    bool accepted;
};

class TemporaryFolderTest : public ::testing::TestWithParam<TempFolderRow> {};

TEST_P(TemporaryFolderTest, OnlyAFolderOthersCannotRearrange) {
    const TempFolderRow& row = GetParam();
    if (row.otherOwner && !CanChangeOwner()) GTEST_SKIP() << "needs root";
    // A fresh base folder per row, so only t carries the row's mode and owner.
    QTemporaryDir base;
    const QString t = base.filePath(QStringLiteral("t"));
    MakeFolder(t, row.mode);
    if (row.otherOwner) GiveToOtherUser(t);
    // Accepted: 0700 and sticky 01777 folders of ours; refused: 0777 and 0770 without the sticky
    // bit, and any folder of another user, sticky or not.
    if (row.accepted)
        EXPECT_NO_THROW(deployment::CheckTemporaryFolder(t));
    else
        EXPECT_THROW(deployment::CheckTemporaryFolder(t), AppError);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TemporaryFolderTest,
    ::testing::Values(TempFolderRow{"Private", 0700, false, true},
                      TempFolderRow{"SharedWithStickyBit", 01777, false, true},
                      TempFolderRow{"OpenWithoutStickyBit", 0777, false, false},
                      TempFolderRow{"GroupWritableWithoutStickyBit", 0770, false, false},
                      TempFolderRow{"AnotherUsersFolder", 0700, true, false},
                      TempFolderRow{"AnotherUsersStickyFolder", 01777, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemporaryFolderCheck, MissingFolderIsRefused) {
    // A path that does not exist is refused.
    EXPECT_THROW(deployment::CheckTemporaryFolder(QStringLiteral("/no/such/folder")), AppError);
}

}  // namespace
