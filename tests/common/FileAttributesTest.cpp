// The attribute value the folder scan compares against fixed sums, read from files
// and folders made here: read-only 1, hidden 2, directory 16, archive 32 and
// reparse point 1024, alone and together.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "FileSystem.h"

namespace {

// What each row makes at its path; kNothing leaves the path absent.
enum class Kind { kFile, kFolder, kLinkToFile, kLinkToFolder, kDanglingLink, kNothing };

struct AttributeRow {
    const char* name;
    const char* path;  // made inside a fresh folder
    Kind kind;
    bool readOnly;
    // The expected attribute sum, or -1 when the path cannot be examined.
    int value;
};

class FileAttributesTest : public ::testing::TestWithParam<AttributeRow> {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const char* relative) const { return dir_.path() + "/" + relative; }
    // The path in the file-name encoding, for the POSIX calls that create entries.
    QByteArray Native(const char* relative) const { return QFile::encodeName(Path(relative)); }

    QTemporaryDir dir_;
};

TEST_P(FileAttributesTest, GivesTheSumOfItsFlags) {
    const AttributeRow& row = GetParam();
    const QByteArray path = Native(row.path);
    // Both link targets are made in every case, so the file and folder links resolve, while the
    // dangling link points to a name that is never created.
    QDir().mkpath(dir_.path() + "/target-folder");
    {
        QFile target(Path("target-file"));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    }
    switch (row.kind) {
        case Kind::kFile: {
            QFile file(Path(row.path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            break;
        }
        case Kind::kFolder:
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
            break;
        case Kind::kLinkToFile:
            // The link targets are relative, so they resolve inside the link's own folder, dir_.
            ASSERT_EQ(::symlink("target-file", path.constData()), 0);
            break;
        case Kind::kLinkToFolder:
            ASSERT_EQ(::symlink("target-folder", path.constData()), 0);
            break;
        case Kind::kDanglingLink:
            ASSERT_EQ(::symlink("no-such-target", path.constData()), 0);
            break;
        case Kind::kNothing:
            break;
    }
    if (row.readOnly) {
        // A read-only folder keeps its execute bits (0555), so it can still be entered and
        // examined; a file gets 0444.
        const mode_t mode = row.kind == Kind::kFolder ? 0555 : 0444;
        ASSERT_EQ(::chmod(path.constData(), mode), 0);
    }
    // A leading dot adds 2, a non-folder adds 32, a folder adds 16 and a symlink adds 1024. A
    // dangling link has no target, so it gets only 1024, with neither 16 nor 32.
    EXPECT_EQ(fs_util::FileAttributes(Path(row.path)), row.value);
    // A trailing separator names the same folder.
    if (row.kind == Kind::kFolder) {
        EXPECT_EQ(fs_util::FileAttributes(Path(row.path) + "/"), row.value);
    }
    if (row.readOnly) ::chmod(path.constData(), 0755);
}

// A link to a folder gets 16, not 32, from its target, and a missing path gives -1 rather than 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FileAttributesTest,
    ::testing::Values(
        AttributeRow{"File", "a.epub", Kind::kFile, false, 32},
        AttributeRow{"ReadOnlyFile", "a.epub", Kind::kFile, true, 1 + 32},
        AttributeRow{"HiddenFile", ".a.epub", Kind::kFile, false, 2 + 32},
        AttributeRow{"HiddenReadOnlyFile", ".a.epub", Kind::kFile, true, 1 + 2 + 32},
        AttributeRow{"Folder", "books", Kind::kFolder, false, 16},
        AttributeRow{"ReadOnlyFolder", "books", Kind::kFolder, true, 1 + 16},
        AttributeRow{"HiddenFolder", ".books", Kind::kFolder, false, 2 + 16},
        AttributeRow{"HiddenReadOnlyFolder", ".books", Kind::kFolder, true, 1 + 2 + 16},
        AttributeRow{"LinkToFile", "link.epub", Kind::kLinkToFile, false, 32 + 1024},
        AttributeRow{"HiddenLinkToFile", ".link.epub", Kind::kLinkToFile, false, 2 + 32 + 1024},
        AttributeRow{"LinkToFolder", "link", Kind::kLinkToFolder, false, 16 + 1024},
        AttributeRow{"HiddenLinkToFolder", ".link", Kind::kLinkToFolder, false, 2 + 16 + 1024},
        AttributeRow{"DanglingLink", "dangling", Kind::kDanglingLink, false, 1024},
        AttributeRow{"Missing", "missing.epub", Kind::kNothing, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty path gives -1, the same as a missing one.
TEST(FileAttributes, AnEmptyPathCannotBeExamined) { EXPECT_EQ(fs_util::FileAttributes(""), -1); }

// The dot entries name folders, not hidden ones.
TEST(FileAttributes, DotEntriesAreNotHidden) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // "." and ".." begin with a dot but give 16 alone, without the hidden 2.
    EXPECT_EQ(fs_util::FileAttributes(dir.path() + "/."), 16);
    EXPECT_EQ(fs_util::FileAttributes(dir.path() + "/.."), 16);
}

}  // namespace
