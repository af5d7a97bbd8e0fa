/*
 * Answers existence and attribute questions with POSIX stat and lstat, and gives the program
 * folder, which tests can redirect. The existence tests share StatPath, so an empty path or any
 * stat error reads as false. FileAttributes returns -1 instead.
 */
#include "FileSystem.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>

namespace fs_util {
namespace {

QString& ProgramFolderOverride() {
    // Function-local static: built on first use, and the override persists between calls.
    static QString folder;
    return folder;
}

bool StatPath(const QString& path, struct stat* st) {
    if (path.isEmpty()) return false;
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), st) == 0;
}

}  // namespace

QString ProgramFolder() {
    if (!ProgramFolderOverride().isEmpty()) return ProgramFolderOverride();
    return QCoreApplication::applicationDirPath();
}

void SetProgramFolderOverride(const QString& folder) { ProgramFolderOverride() = folder; }

bool PathExists(const QString& path) {
    struct stat st;
    return StatPath(path, &st);
}

bool FolderExists(const QString& path) {
    struct stat st;
    return StatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool FileExists(const QString& path) {
    struct stat st;
    return StatPath(path, &st) && S_ISREG(st.st_mode);
}

int FileAttributes(const QString& path) {
    if (path.isEmpty()) return -1;
    const QByteArray native = QFile::encodeName(path);
    struct stat link;
    // lstat runs first so a dangling link still has metadata. If the link's target cannot be read,
    // the link's own data stands in.
    if (::lstat(native.constData(), &link) != 0) return -1;
    struct stat target = link;
    const bool isLink = S_ISLNK(link.st_mode);
    if (isLink && ::stat(native.constData(), &target) != 0) target = link;

    int value = 0;
    // Only the owner's write bit counts, whoever runs the program: a regular file with mode 0444
    // gives 1 | 32 = 33.
    if (!(target.st_mode & S_IWUSR)) value |= kReadOnly;
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
    // Trailing slashes are trimmed first, so "/u/.cache/" yields ".cache", which is hidden. "/"
    // yields an empty name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") &&
        name != QLatin1String(".."))
        value |= kHidden;
    if (S_ISDIR(target.st_mode)) value |= kDirectory;
    if (S_ISREG(target.st_mode)) value |= kArchive;
    if (isLink) value |= kReparsePoint;
    return value;
}

}  // namespace fs_util
