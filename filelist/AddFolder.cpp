#include "AddFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "ErrorReport.h"
#include "Events.h"
#include "FileList.h"
#include "FileSystem.h"
#include "ProgramHandles.h"
#include "ModalUi.h"
#include "MousePointer.h"
#include "Settings.h"

namespace {

constexpr QChar kSeparator = QLatin1Char('/');
// Folder paths and names of this length or more are neither entered nor kept.
constexpr qsizetype kMaxPath = 260;
// Hidden system folders and hidden system reparse points are never entered.
constexpr int kHiddenSystemFolder = 22;
constexpr int kHiddenSystemReparsePoint = 1046;
// A plain hidden file (hidden and archive, nothing else) is never listed.
constexpr int kPlainHiddenFile = 34;

// The root is entered whatever its attributes say; its list entry is "//".
bool IsRootFolder(const QString& entry) {
    return !entry.isEmpty() &&
           std::all_of(entry.cbegin(), entry.cend(), [](QChar c) { return c == kSeparator; });
}

// The attribute value of a folder-list entry, or -1 when it is no folder: what
// FolderExists and FileAttributes give together, from one look-up. The entry ends in a
// separator, so the look-up follows a link as both of them would.
int FolderEntryAttributes(const QString& entry) {
    struct stat st;
    if (::stat(QFile::encodeName(entry).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    int value = fs_util::kDirectory;
    if (!(st.st_mode & S_IWUSR)) value |= fs_util::kReadOnly;
    const qsizetype end = entry.size() - 1;
    const qsizetype start = entry.lastIndexOf(kSeparator, end - 1) + 1;
    const QStringView name = QStringView(entry).mid(start, end - start);
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") &&
        name != QLatin1String(".."))
        value |= fs_util::kHidden;
    return value;
}

bool EntersFolder(const QString& entry, int attributes) {
    if (IsRootFolder(entry)) return true;
    return attributes != kHiddenSystemFolder && attributes != kHiddenSystemReparsePoint;
}

enum class Listing { Ok, Gone, Failed };

// Reads a folder's entry names, "." and ".." left out. "Gone" covers what the user
// cannot reach (no access, no such path, no longer a folder): those are dropped from
// the scan silently; any other failure keeps the folder.
template <typename Keep>
Listing ReadFolder(const QString& folder, Keep&& keep) {
    const QByteArray native = QFile::encodeName(folder);
    const handles::UniqueDir dir(::opendir(native.constData()));
    if (!dir) {
        const int error = errno;
        return (error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR)
                   ? Listing::Gone
                   : Listing::Failed;
    }
    const int fd = ::dirfd(dir.get());
    Listing result = Listing::Ok;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) result = Listing::Failed;
            break;
        }
        const char* raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
        keep(fd, *entry);
    }
    return result;
}

// The name as the program holds it, or nothing when the bytes are not UTF-8: such a
// name cannot be written back into a path that reaches the same file (as a name
// outside the code page cannot on the system this program comes from).
std::optional<QString> DecodedName(const char* raw) {
    QString name = QFile::decodeName(raw);
    const bool ascii = std::all_of(raw, raw + std::strlen(raw),
                                   [](char c) { return static_cast<unsigned char>(c) < 128; });
    if (!ascii && QFile::encodeName(name) != QByteArray(raw)) return std::nullopt;
    return name;
}

// Links and file systems without a type in the listing need a look at the target.
bool IsType(int fd, const dirent& entry, unsigned char wanted, mode_t wantedMode) {
    if (entry.d_type == wanted) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(fd, entry.d_name, &st, 0) == 0 && (st.st_mode & S_IFMT) == wantedMode;
}

void SortForListing(QStringList& names) { std::sort(names.begin(), names.end(), ListingOrderLess); }

}  // namespace

bool HasUnsafeCharacters(const QString& name) {
    for (const char32_t code : name.toUcs4()) {
        if (code < 32 || (code >= 127 && code <= 159) || code == U'?') return true;
    }
    return false;
}

namespace {

// A wildcard pattern folded once, matched against many names. A pattern of ASCII
// characters (what people type) is matched straight on the listing's UTF-8 bytes, so
// names that do not match are never decoded.
class WildcardPattern {
  public:
    explicit WildcardPattern(const QString& pattern)
        : all_(pattern == QLatin1String("*.*")), folded_(pattern.toCaseFolded()) {
        ascii_ = std::all_of(pattern.cbegin(), pattern.cend(),
                             [](QChar c) { return c.unicode() < 128; });
    }

    bool Matches(const QString& name) const {
        if (all_) return true;
        return MatchWith(
            name.size(), [&](qsizetype i) { return name[i].toCaseFolded(); },
            [](qsizetype i) { return i + 1; });
    }

    // Whether the pattern matches a name given as UTF-8 bytes. False when the answer needs
    // the decoded name (a pattern with characters beyond ASCII): then use Matches.
    bool CanMatchBytes() const { return all_ || ascii_; }
    bool MatchesBytes(const char* name) const {
        if (all_) return true;
        const qsizetype size = static_cast<qsizetype>(std::strlen(name));
        const auto* u = reinterpret_cast<const unsigned char*>(name);
        // A byte beyond ASCII never equals an ASCII pattern character; "?" takes a whole
        // character, its continuation bytes included.
        return MatchWith(
            size,
            [&](qsizetype i) {
                const unsigned char c = u[i];
                return QChar(c >= 'A' && c <= 'Z' ? c + 32 : c < 128 ? c : 0xFFFF);
            },
            [&](qsizetype i) {
                ++i;
                while (i < size && (u[i] & 0xC0) == 0x80) ++i;
                return i;
            });
    }

  private:
    // Iterative match with one back-tracking point: linear for the patterns people type,
    // and never recursive however many stars there are. at(i) gives the folded unit at i,
    // next(i) the start of the character after the one at i.
    template <typename At, typename Next>
    bool MatchWith(qsizetype size, At at, Next next) const {
        const QString& p = folded_;
        qsizetype ni = 0, pi = 0, starP = -1, starN = 0;
        while (ni < size) {
            if (pi < p.size() && p[pi] == QLatin1Char('?')) {
                ni = next(ni);
                ++pi;
            } else if (pi < p.size() && p[pi] != QLatin1Char('*') && p[pi] == at(ni)) {
                ++ni;
                ++pi;
            } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
                starP = pi++;
                starN = ni;
            } else if (starP >= 0) {
                pi = starP + 1;
                starN = next(starN);
                ni = starN;
            } else {
                return false;
            }
        }
        while (pi < p.size() && p[pi] == QLatin1Char('*')) ++pi;
        return pi == p.size();
    }

    bool all_;
    bool ascii_ = false;
    QString folded_;
};

struct FoundFile {
    QString name;
    // Hidden and archive and nothing else (attribute value 34): never listed by the scan.
    bool plainHidden;
};

// The regular files of a folder that match the pattern, links followed, in listing order.
// The listing's own file types spare a look-up per file; only links, dot-files and file
// systems that give no type cost one.
std::vector<FoundFile> FilesOfFolder(const QString& folder, const WildcardPattern& pattern,
                                     bool skipTilde) {
    std::vector<FoundFile> files;
    ReadFolder(folder, [&](int fd, const dirent& entry) {
        if (skipTilde && entry.d_name[0] == '~') return;
        if (pattern.CanMatchBytes() && !pattern.MatchesBytes(entry.d_name)) return;
        const std::optional<QString> decoded = DecodedName(entry.d_name);
        if (!decoded) return;
        const QString& name = *decoded;
        if (!pattern.CanMatchBytes() && !pattern.Matches(name)) return;
        const bool hidden = entry.d_name[0] == '.';
        unsigned char type = entry.d_type;
        struct stat st;
        if (type == DT_UNKNOWN || (type == DT_REG && hidden)) {
            if (::fstatat(fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            if (S_ISLNK(st.st_mode))
                type = DT_LNK;
            else if (S_ISREG(st.st_mode))
                type = DT_REG;
            else
                return;
        }
        if (type == DT_LNK) {
            // A link is never a plain hidden file: it carries the reparse-point flag.
            if (::fstatat(fd, entry.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
            files.push_back({name, false});
        } else if (type == DT_REG) {
            files.push_back({name, hidden && (st.st_mode & S_IWUSR)});
        }
    });
    std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) {
        return ListingOrderLess(a.name, b.name);
    });
    return files;
}

}  // namespace

bool MatchesPattern(const QString& name, const QString& pattern) {
    return WildcardPattern(pattern).Matches(name);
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
    for (const FoundFile& file : FilesOfFolder(dir, WildcardPattern(pattern), false))
        names << file.name;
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
            const int attributes = FolderEntryAttributes(entry);
            if (attributes < 0 || entry.size() >= kMaxPath) {
                enter = false;
                return;
            }
            DoEvents();
            enter = EntersFolder(entry, attributes);
        });
        if (!enter) continue;
        report.Step(scan_label::kListSubfolders, [&] {
            QStringList names;
            const Listing listing = ReadFolder(entry, [&](int fd, const dirent& e) {
                if (!IsType(fd, e, DT_DIR, S_IFDIR)) return;
                // Not UTF-8: unsafe, like a name with a character the code page lacks.
                if (const auto name = DecodedName(e.d_name)) names << *name;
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
            const int attributes = FolderEntryAttributes(entry);
            if (attributes < 0) return;
            DoEvents();
            if (EntersFolder(entry, attributes)) folders << entry;
        });
    }
}

void AddFolderTree(const QString& folder, const QString& pattern, const AddEntry& add, ModalUi& ui,
                   QWidget* owner) {
    // An empty text would otherwise become "/", the whole machine.
    if (folder.isEmpty()) return;
    QStringList folders{folder + kSeparator};
    GetSubDirectories2016(folders, true, ui, owner);
    AddFilesOfFolders(folders, pattern, add);
}

void AddFilesOfFolders(const QStringList& folders, const QString& pattern, const AddEntry& add) {
    const WildcardPattern wildcard(pattern);
    for (const QString& entry : folders) {
        // ListFiles, then per name the "~" skip, FileExists and the attribute test, all
        // answered by one pass over the folder.
        const QString dir = entry.chopped(1);
        for (const FoundFile& file : FilesOfFolder(entry, wildcard, true)) {
            if (file.plainHidden) continue;
            add(NormalizeBackslashes(dir + kSeparator + file.name));
        }
    }
}

void AddFolderTree(const QString& folder, const QString& pattern, FileList& list, ModalUi& ui,
                   QWidget* owner) {
    // No events run while the files are appended, so nobody can see the entries arrive
    // one by one: they go in together, which spares the list a relayout per entry.
    QStringList paths;
    struct Flush {
        FileList& list;
        QStringList& paths;
        ~Flush() { list.AddListEntries(paths); }
    } flush{list, paths};
    AddFolderTree(
        folder, pattern, [&paths](const QString& path) { paths << path; }, ui, owner);
}

void AddAllFilesInFolder(ModalUi& ui, QWidget* owner, FileList& list, MousePointerHost& pointer,
                         const QString& applicationTitle) {
    ErrorReport report(ui, owner, QString::fromLatin1(kAddFolderButtonLocation));
    QString answer;
    QString chosen;
    bool stop = false;

    report.Step(add_folder_label::kAskExtension, [&] {
        const QString extension =
            settings::GetProgramSetting(QStringLiteral("Extension"), QStringLiteral("epub"));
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
        settings::SaveProgramSetting(QStringLiteral("Extension"), answer);
    });
    if (stop) return;

    report.Step(add_folder_label::kAskFolder, [&] {
        const QString lastFolder =
            settings::GetProgramSetting(QStringLiteral("LastFolder"), QString());
        chosen = ui.BrowseForFolder(owner, QStringLiteral("Please select folder:"), lastFolder);
    });
    report.Step(add_folder_label::kSaveFolder, [&] {
        if (chosen.isEmpty()) {
            stop = true;
            return;
        }
        settings::SaveProgramSetting(QStringLiteral("LastFolder"), chosen);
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
