#include "AddFolder.h"

#include "ErrorReport.h"
#include "Events.h"
#include "FileList.h"
#include "FileSystem.h"
#include "ModalUi.h"
#include "MousePointer.h"
#include "Settings.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr QChar kSeparator = QLatin1Char('/');
// Folder paths and names of this length or more are neither entered nor kept.
constexpr qsizetype kMaxPath = 260;
// Hidden system folders and hidden system reparse points are never entered.
constexpr int kHiddenSystemFolder = 22;
constexpr int kHiddenSystemReparsePoint = 1046;
// A plain hidden file (hidden and archive, nothing else) is never listed.
constexpr int kPlainHiddenFile = 34;

QString GetStored(const char* key, const QString& defaultValue) {
    return settings::GetSetting(QString::fromLatin1(settings::kApplication),
                                QString::fromLatin1(settings::kSection), QString::fromLatin1(key),
                                defaultValue);
}

void Store(const char* key, const QString& value) {
    settings::SaveSetting(QString::fromLatin1(settings::kApplication),
                          QString::fromLatin1(settings::kSection), QString::fromLatin1(key), value);
}

// The root is entered whatever its attributes say; its list entry is "//".
bool IsRootFolder(const QString& entry) {
    return !entry.isEmpty() &&
           std::all_of(entry.cbegin(), entry.cend(), [](QChar c) { return c == kSeparator; });
}

bool EntersFolder(const QString& entry) {
    if (IsRootFolder(entry)) return true;
    const int attributes = fs_util::FileAttributes(entry);
    return attributes != kHiddenSystemFolder && attributes != kHiddenSystemReparsePoint;
}

enum class Listing { Ok, Gone, Failed };

// Reads a folder's entry names, "." and ".." left out. "Gone" covers what the user
// cannot reach (no access, no such path, no longer a folder): those are dropped from
// the scan silently; any other failure keeps the folder.
template <typename Keep>
Listing ReadFolder(const QString& folder, Keep&& keep) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir) {
        const int error = errno;
        return (error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR)
                   ? Listing::Gone
                   : Listing::Failed;
    }
    const int fd = ::dirfd(dir);
    Listing result = Listing::Ok;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) result = Listing::Failed;
            break;
        }
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
        keep(fd, *entry);
    }
    ::closedir(dir);
    return result;
}

// Links and file systems without a type in the listing need a look at the target.
bool IsType(int fd, const dirent& entry, unsigned char wanted, mode_t wantedMode) {
    if (entry.d_type == wanted) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(fd, entry.d_name, &st, 0) == 0 && (st.st_mode & S_IFMT) == wantedMode;
}

void SortForListing(QStringList& names) {
    std::sort(names.begin(), names.end(), ListingOrderLess);
}

}  // namespace

bool HasUnsafeCharacters(const QString& name) {
    for (const char32_t code : name.toUcs4()) {
        if (code < 32 || (code >= 127 && code <= 159) || code == U'?') return true;
    }
    return false;
}

bool MatchesPattern(const QString& name, const QString& pattern) {
    if (pattern == QLatin1String("*.*")) return true;
    // Iterative wildcard match with one back-tracking point: linear for the patterns
    // people type, and never recursive however many stars there are.
    const QString n = name.toCaseFolded();
    const QString p = pattern.toCaseFolded();
    qsizetype ni = 0, pi = 0, starP = -1, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == QLatin1Char('?') || p[pi] == n[ni])) {
            ++ni;
            ++pi;
        } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
            starP = pi++;
            starN = ni;
        } else if (starP >= 0) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == QLatin1Char('*')) ++pi;
    return pi == p.size();
}

bool ListingOrderLess(const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    if (folded != 0) return folded < 0;
    return a.compare(b, Qt::CaseSensitive) < 0;
}

QStringList ListFiles(const QString& folder, const QString& pattern) {
    QString dir = folder;
    if (!dir.endsWith(kSeparator)) dir += kSeparator;
    QStringList names;
    ReadFolder(dir, [&](int fd, const dirent& entry) {
        const QString name = QFile::decodeName(entry.d_name);
        if (!MatchesPattern(name, pattern)) return;
        // The same test as FileExists (a regular file once links are followed), asked
        // of the open folder so that a large folder costs no path look-ups.
        if (IsType(fd, entry, DT_REG, S_IFREG)) names << name;
    });
    SortForListing(names);
    return names;
}

void GetSubDirectories2016(QStringList& folders, bool includeDeeperLevels, ModalUi& ui,
                           QWidget* owner) {
    ErrorReport report(ui, owner, QString::fromLatin1(kGetSubDirectoriesLocation));
    QStringList found;
    QStringList unreachable;
    // Removal waits until the walk is done, so that every other entry is visited once;
    // removing the first equal entry then gives the same list as removing it at once.
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString entry = folders.at(i);
        bool enter = true;
        report.Step(scan_label::kExamineFolder, [&] {
            if (!fs_util::FolderExists(entry) || entry.size() >= kMaxPath) {
                enter = false;
                return;
            }
            DoEvents();
            enter = EntersFolder(entry);
        });
        if (!enter) continue;
        report.Step(scan_label::kListSubfolders, [&] {
            QStringList names;
            const Listing listing = ReadFolder(entry, [&](int fd, const dirent& e) {
                if (IsType(fd, e, DT_DIR, S_IFDIR)) names << QFile::decodeName(e.d_name);
            });
            if (listing == Listing::Gone) {
                unreachable << entry;
                return;
            }
            if (listing == Listing::Failed) return;
            SortForListing(names);
            for (const QString& name : names) {
                DoEvents();
                if (name.size() >= kMaxPath || HasUnsafeCharacters(name) ||
                    name.contains(QLatin1Char('?')))
                    continue;
                found << entry + name + kSeparator;
            }
        });
    }
    for (const QString& entry : unreachable) folders.removeOne(entry);

    if (includeDeeperLevels && !found.isEmpty()) {
        report.Step(scan_label::kDeeperLevels,
                    [&] { GetSubDirectories2016(found, true, ui, owner); });
    }
    for (const QString& entry : found) {
        report.Step(scan_label::kAcceptFound, [&] {
            if (!fs_util::FolderExists(entry)) return;
            DoEvents();
            if (EntersFolder(entry)) folders << entry;
        });
    }
}

void AddFolderTree(const QString& folder, const QString& pattern, const AddEntry& add,
                   ModalUi& ui, QWidget* owner) {
    // An empty text would otherwise become "/", the whole machine.
    if (folder.isEmpty()) return;
    QStringList folders{folder + kSeparator};
    GetSubDirectories2016(folders, true, ui, owner);
    AddFilesOfFolders(folders, pattern, add);
}

void AddFilesOfFolders(const QStringList& folders, const QString& pattern, const AddEntry& add) {
    for (const QString& entry : folders) {
        const QString dir = entry.chopped(1);
        for (const QString& name : ListFiles(dir, pattern)) {
            if (name.startsWith(QLatin1Char('~'))) continue;
            const QString path = dir + kSeparator + name;
            if (!fs_util::FileExists(path)) continue;
            if (fs_util::FileAttributes(path) == kPlainHiddenFile) continue;
            add(NormalizeBackslashes(path));
        }
    }
}

void AddFolderTree(const QString& folder, const QString& pattern, FileList& list, ModalUi& ui,
                   QWidget* owner) {
    AddFolderTree(
        folder, pattern, [&list](const QString& path) { list.AddListEntry(path); }, ui, owner);
}

void AddAllFilesInFolder(ModalUi& ui, QWidget* owner, FileList& list, MousePointerHost& pointer,
                         const QString& applicationTitle) {
    ErrorReport report(ui, owner, QString::fromLatin1(kAddFolderButtonLocation));
    QString answer;
    QString chosen;
    bool stop = false;

    report.Step(add_folder_label::kAskExtension, [&] {
        const QString extension = GetStored("Extension", QStringLiteral("epub"));
        answer = ui.InputBox(owner,
                             QStringLiteral("Enter file extension to load:\r\r(* for all files, "
                                            "txt for all txt files, doc for all doc files, etc.)"),
                             applicationTitle, extension);
    });
    report.Step(add_folder_label::kSaveExtension, [&] {
        if (answer.isEmpty()) {
            stop = true;
            return;
        }
        Store("Extension", answer);
    });
    if (stop) return;

    report.Step(add_folder_label::kAskFolder, [&] {
        const QString lastFolder = GetStored("LastFolder", QString());
        chosen = ui.BrowseForFolder(owner, QStringLiteral("Please select folder:"), lastFolder);
    });
    report.Step(add_folder_label::kSaveFolder, [&] {
        if (chosen.isEmpty()) {
            stop = true;
            return;
        }
        Store("LastFolder", chosen);
    });
    if (stop) return;

    report.Step(add_folder_label::kHourglass,
                [&] { pointer.SetMousePointer(mouse_pointer::kHourglass); });
    // The answer goes in as typed: "*" gives "*.*", a leading dot stays.
    report.Step(add_folder_label::kScan,
                [&] { AddFolderTree(chosen, QStringLiteral("*.") + answer, list, ui, owner); });
    report.Step(add_folder_label::kRestorePointer,
                [&] { pointer.SetMousePointer(mouse_pointer::kDefault); });
}
