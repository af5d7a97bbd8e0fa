#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class FileList;
class ModalUi;
class MousePointerHost;
class QWidget;

// The folder scan: every file of a folder tree that matches a pattern, appended
// to the file list folder by folder, breadth first. Folder-list entries end in
// one separator; the root "/" is written "//" so that the same tidy-up applies.

// The error report location of the scan's own failures.
inline constexpr const char* kGetSubDirectoriesLocation =
    "Marlisle2021/08/31.AddFolder.GetSubDirectories2016";
// The error report location of the "Add All EPUB File(s) In Folder" button.
inline constexpr const char* kAddFolderButtonLocation = "Ravelin2021/08/31.Form1.PushButton4_Click";

// Line labels of GetSubDirectories2016's error report.
namespace scan_label {
inline constexpr int kExamineFolder = 100;   // existence, length and attribute tests of an entry
inline constexpr int kListSubfolders = 102;  // listing and filtering the entry's subfolders
inline constexpr int kDeeperLevels = 104;    // the scan of the next level down
inline constexpr int kAcceptFound = 106;     // moving found folders into the caller's list
}  // namespace scan_label

// Line labels of the "Add All EPUB File(s) In Folder" handler's error report.
namespace add_folder_label {
inline constexpr int kAskExtension = 100;    // read "Extension", ask for it
inline constexpr int kSaveExtension = 102;   // stop on an empty answer, else store it
inline constexpr int kAskFolder = 104;       // read "LastFolder", show the folder picker
inline constexpr int kSaveFolder = 106;      // stop on cancel, else store the folder
inline constexpr int kHourglass = 108;       // show the busy pointer
inline constexpr int kScan = 110;            // AddFolderTree
inline constexpr int kRestorePointer = 112;  // back to the arrow, whatever happened before
}  // namespace add_folder_label

// True when the name holds a code point below 32, from 127 to 159, or "?"; the empty name is safe.
bool HasUnsafeCharacters(const QString& name);

// True when the whole name matches the wildcard pattern ("*" and "?"), letter case ignored;
// "*.*" matches every name, with or without a dot.
bool MatchesPattern(const QString& name, const QString& pattern);

// Orders names as the listings do: by name with case ignored, exact text breaking ties.
bool ListingOrderLess(const QString& a, const QString& b);

// The names (no folder part) of the regular files in the folder that match the pattern,
// hidden ones included, in listing order; none when the folder cannot be listed.
QStringList ListFiles(const QString& folder, const QString& pattern);

// Extends the folder list in place with every folder below its entries, level by level.
// Entries that cannot be listed (no access, gone, no longer a folder) are removed silently;
// any other failure is shown through ui at kGetSubDirectoriesLocation.
void GetSubDirectories2016(QStringList& folders, bool includeDeeperLevels, ModalUi& ui,
                           QWidget* owner);

// Receives each path the scan accepts, already tidied.
using AddEntry = std::function<void(const QString& path)>;

// Passes on the matching files of each folder-list entry, folder by folder in list order.
void AddFilesOfFolders(const QStringList& folders, const QString& pattern, const AddEntry& add);

// Appends every matching file below the folder through add: names beginning with "~",
// non-regular files and plain hidden files (attribute value 34) are skipped.
void AddFolderTree(const QString& folder, const QString& pattern, const AddEntry& add, ModalUi& ui,
                   QWidget* owner);
// The same, appending to the file list.
void AddFolderTree(const QString& folder, const QString& pattern, FileList& list, ModalUi& ui,
                   QWidget* owner);

// The work of "Add All EPUB File(s) In Folder": asks for the extension and the folder,
// remembers both, and scans under the hourglass. Failures go to the button's error report.
void AddAllFilesInFolder(ModalUi& ui, QWidget* owner, FileList& list, MousePointerHost& pointer,
                         const QString& applicationTitle);
