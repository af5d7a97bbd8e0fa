/*
 * Implements the shared helpers. Environment sets the program folder override when built and
 * clears it when destroyed, restoring the current directory; its members handle TEMP. The file
 * helpers wrap POSIX calls on paths encoded with QFile::encodeName and fail the running test
 * through gtest assertions. PassesEpubcheck runs the checker jar under java and waits for its
 * verdict.
 */
#include "JoinTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "FileSystem.h"
#include "TestPaths.h"

namespace join_test {

// The current directory is saved before any test runs, so the destructor can undo a test's change
// of directory.
Environment::Environment() : savedCurrent_(QDir::currentPath()) {
    fs_util::SetProgramFolderOverride(test_paths::ProgramDir());
}

Environment::~Environment() {
    fs_util::SetProgramFolderOverride(QString());
    QDir::setCurrent(savedCurrent_);
}

bool CanChangeOwner() { return ::geteuid() == 0; }

void WriteFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile f(path);
    // An ASSERT in a void helper returns only from the helper; the calling test goes on but is
    // marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    // chmod after writing sets exactly the requested mode, whatever umask applied when the file
    // was created.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool LinkStat(const QString& path, struct stat* st) {
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

bool IsLink(const QString& path) {
    struct stat st;
    return LinkStat(path, &st) && S_ISLNK(st.st_mode);
}

mode_t Mode(const QString& path) {
    struct stat st;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type; a
    // missing path gives 0.
    return LinkStat(path, &st) ? (st.st_mode & 07777) : 0;
}

void MakeFolder(const QString& path, mode_t mode) {
    // Created 0700 and then chmod'ed, so the final mode is the one asked for regardless of umask.
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

void MakeLink(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

void GiveToOtherUser(const QString& path) {
    // lchown changes a symlink itself rather than its target.
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool PassesEpubcheck(const QString& path, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("java"),
            {QStringLiteral("-jar"), QStringLiteral("/usr/share/java/epubcheck.jar"), path});
    // -1 waits with no time limit; a process that fails to start makes this return false.
    if (!p.waitForFinished(-1)) return false;
    *output = QString::fromUtf8(p.readAll());
    // Requires both a zero exit code and the checker's clean-run phrase. Merged channels put
    // stdout and stderr together in *output.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           output->contains(QStringLiteral("No errors or warnings detected"));
}

}  // namespace join_test
