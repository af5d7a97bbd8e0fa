#pragma once

#include <QString>

// File-system tests and places shared by every subsystem. The existence tests
// never fail: every error counts as false.
namespace fs_util {

// Attribute bits in the Windows-style value the program compares against.
enum Attribute : int {
    kReadOnly = 1,
    kHidden = 2,
    kSystem = 4,
    kDirectory = 16,
    kArchive = 32,
    kReparsePoint = 1024,
};

// The folder holding the executable, without a trailing separator.
QString ProgramFolder();
// Tests point the program folder elsewhere; an empty text restores the real one.
void SetProgramFolderOverride(const QString& folder);

// True when the path's modification time can be read (files and folders alike).
bool PathExists(const QString& path);
// True when the path (links followed) is a directory.
bool FolderExists(const QString& path);
// True when the path (links followed) is a regular file; no access rights needed.
bool FileExists(const QString& path);
// The Windows-style attribute value computed from POSIX metadata, or -1 when the
// path cannot be examined.
int FileAttributes(const QString& path);

}  // namespace fs_util
