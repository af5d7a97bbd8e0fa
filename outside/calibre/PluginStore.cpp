/*
 * Keeps installed plug-ins under PluginsFolder(). Each one has a "<name>.ini" record and a folder
 * "<name>-XXXXXX" holding the unpacked archive, with a ".lock" file beside them. Install checks
 * the archive, unpacks it into a ".staging-" folder, loads and verifies the module, and renames
 * the folder into place. Only then does it write the record, so writing the record is the step
 * that makes the plug-in visible. Install and Remove hold the exclusive lock and clear leftovers
 * of installs that died. Find and List read records, and every record read back is re-checked
 * before its names are joined into paths.
 */
#include "PluginStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>

#include "KeyValueText.h"
#include "PluginArchive.h"
#include "PluginModule.h"
#include "ToolkitError.h"

namespace toolkit {
namespace {

constexpr const char* kRecordSuffix = ".ini";
// The leading '.' keeps staging folders out of List. ReadRecord also refuses a folder name
// starting with '.', so no record can point at a staging folder.
constexpr const char* kStagingPrefix = ".staging-";
constexpr size_t kMaxRecordSize = 64u << 10;

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// HOME is used only when it is absolute. Otherwise the password entry for the real user id is
// looked up in a 4096-byte buffer, and a failed lookup or a relative folder throws.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir))
        return found->pw_dir;
    throw ToolkitError(ToolkitStatus::kStoreFailed,
                       "no home folder is known (HOME is not set) and XDG_CONFIG_HOME is not set");
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A record is one line per value, so a source path with a line break in it
// (legal on Linux) is shown with its control characters replaced.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return text;
}

// A folder that cannot be opened gives an empty list rather than an error, so a store not yet
// created simply has no records. Names are sorted by byte value, which gives List its order.
std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    const FolderListing dir(::opendir(path.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the folder it guards unless told to keep it: an install that fails
// at any step leaves nothing behind.
class FolderGuard {
  public:
    explicit FolderGuard(std::string path) : path_(std::move(path)) {}
    ~FolderGuard() {
        if (!path_.empty()) RemoveTree(path_);
    }
    // Install calls this after renaming the staging folder, so the guard then removes the
    // installed copy instead.
    void Move(std::string path) { path_ = std::move(path); }
    // Clearing the path disarms the destructor, so the folder stays.
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace

std::string PluginStore::DefaultRoot() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when absolute. For example, "/x" gives "/x/" + kFolderName;
    // with the variable unset and HOME=/home/u, the result is "/home/u/.config/" + kFolderName.
    const std::string base = IsAbsolute(config) ? std::string(config) : HomeFolder() + "/.config";
    return base + "/" + kFolderName;
}

PluginStore::PluginStore(std::string root) : root_(std::move(root)) {}

PluginStore::Lock::Lock(const PluginStore& store, bool exclusive) {
    const std::string path = store.PluginsFolder() + "/.lock";
    // O_NOFOLLOW refuses a symbolic link at ".lock". Mode 0600 applies only when the file is
    // created here.
    fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.Valid()) {
        // A runner that cannot create the lock file (read-only store) still runs.
        if (!exclusive) return;
        throw ToolkitError(ToolkitStatus::kStoreFailed, WithErrno("cannot lock " + path, errno));
    }
    // flock waits until the lock is granted, and an interrupted wait is retried. The lock is held
    // through fd_.
    while (::flock(fd_.Get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        throw ToolkitError(ToolkitStatus::kStoreFailed, WithErrno("cannot lock " + path, errno));
    }
}

std::string PluginStore::RecordPath(std::string_view name) const {
    return PluginsFolder() + "/" + std::string(name) + kRecordSuffix;
}

std::string PluginStore::ModulePath(const PluginRecord& record) const {
    return PluginsFolder() + "/" + record.folder + "/" + record.module;
}

// Every key but source must be present, though here a value may be empty. A record without source
// gets an empty one.
PluginRecord PluginStore::ReadRecord(const std::string& path) const {
    const auto values =
        ParseKeyValueText(ReadSmallFile(path, kMaxRecordSize, ToolkitStatus::kStoreFailed), path,
                          ToolkitStatus::kStoreFailed);
    const auto value = [&](const char* key) {
        const auto it = values.find(key);
        if (it == values.end())
            throw ToolkitError(ToolkitStatus::kStoreFailed,
                               "plug-in record " + path + " has no \"" + key + "\"");
        return it->second;
    };
    PluginRecord record;
    record.name = value("name");
    record.version = value("version");
    record.module = value("module");
    record.folder = value("folder");
    record.source = values.count("source") ? values.at("source") : std::string();
    const std::string abi = value("abi");
    // The abi must be a whole number, but it is not compared with this toolkit's abi here.
    const auto [end, ec] = std::from_chars(abi.data(), abi.data() + abi.size(), record.abi);
    // The folder and module names come back from disk and are joined into a
    // path that gets loaded: they must not lead anywhere but into the store.
    if (ec != std::errc() || end != abi.data() + abi.size() || !IsValidPluginName(record.name) ||
        !IsPlainFileName(record.module) || !IsPlainFileName(record.folder) ||
        record.folder.front() == '.')
        throw ToolkitError(ToolkitStatus::kStoreFailed, "plug-in record " + path + " is damaged");
    return record;
}

// An invalid name such as "../x" gives nothing before any path is built. ENOENT or ENOTDIR, as
// when the plugins folder is missing, mean not installed; any other stat error throws.
std::optional<PluginRecord> PluginStore::Find(std::string_view name) const {
    if (!IsValidPluginName(name)) return std::nullopt;
    const std::string path = RecordPath(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw ToolkitError(ToolkitStatus::kStoreFailed, WithErrno("cannot read " + path, errno));
    }
    PluginRecord record = ReadRecord(path);
    // A record whose name key disagrees with its file name counts as damaged.
    if (record.name != name)
        throw ToolkitError(
            ToolkitStatus::kStoreFailed,
            "plug-in record " + path + " names another plug-in, \"" + record.name + "\"");
    return record;
}

std::vector<PluginRecord> PluginStore::List() const {
    std::vector<PluginRecord> records;
    for (const std::string& entry : FolderEntries(PluginsFolder())) {
        // Skips hidden entries such as ".lock" and staging folders, and anything not ending in
        // ".ini". The plug-in name is the file name less its suffix, so "tool.ini" gives "tool".
        if (entry.front() == '.' || !EndsWith(entry, kRecordSuffix)) continue;
        try {
            if (auto record =
                    Find(entry.substr(0, entry.size() - std::string_view(kRecordSuffix).size())))
                records.push_back(*record);
        } catch (const ToolkitError&) {
            // A damaged record is not listed; installing that name again mends it.
        }
    }
    return records;
}

void PluginStore::RemoveLeftovers() const {
    // Runs under the exclusive lock, so no other install is in progress: staging
    // folders and temporary files found now belong to an install that died.
    std::set<std::string> referenced;
    // List leaves out damaged records, so a folder named only by a damaged record is unreferenced
    // and is removed below.
    for (const PluginRecord& record : List()) referenced.insert(record.folder);
    for (const std::string& entry : FolderEntries(PluginsFolder())) {
        if (entry == ".lock" || EndsWith(entry, kRecordSuffix)) continue;
        if (referenced.count(entry)) continue;
        const std::string path = PluginsFolder() + "/" + entry;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        // lstat judges a link as itself, so a symbolic link to a folder is not removed unless its
        // name starts with ".write-". Other stray files are kept.
        if (S_ISDIR(st.st_mode) || entry.rfind(".write-", 0) == 0) RemoveTree(path);
    }
}

PluginRecord PluginStore::Install(const std::string& archivePath) {
    // Everything about the archive is checked before the store is touched.
    PluginArchive archive(archivePath);
    const PluginManifest& manifest = archive.Manifest();

    // The folders must exist before the lock is taken, since the lock file lives inside them.
    MakeFolders(PluginsFolder(), 0700);
    Lock lock(*this, true);
    RemoveLeftovers();

    // mkdtemp replaces the six X's in place and creates the folder with mode 0700 under a name not
    // in use.
    std::string staging = PluginsFolder() + "/" + kStagingPrefix + "XXXXXX";
    if (::mkdtemp(staging.data()) == nullptr)
        throw ToolkitError(ToolkitStatus::kStoreFailed,
                           WithErrno("cannot create a folder in " + PluginsFolder(), errno));
    FolderGuard guard(staging);
    {
        // O_DIRECTORY and O_NOFOLLOW make the descriptor refer to the staging folder itself. It is
        // closed at the end of this block, once extraction is done.
        UniqueFd folder(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.Valid())
            throw ToolkitError(ToolkitStatus::kStoreFailed,
                               WithErrno("cannot open " + staging, errno));
        archive.ExtractTo(folder.Get());
    }
    SyncFolder(staging);
    {
        // The module is loaded and verified from the staging copy, before the rename. A failure
        // throws, and the guard then removes staging, leaving the store as it was.
        PluginModule module(staging + "/" + manifest.module);
        module.Verify(manifest.name);
    }

    PluginRecord record;
    record.name = manifest.name;
    record.version = manifest.version;
    record.abi = manifest.abi;
    record.module = manifest.module;
    // The folder reuses mkdtemp's six characters: staging ".staging-a1B2c3" for plug-in "tool"
    // becomes "tool-a1B2c3". A reinstall therefore normally lands beside, not on, the folder the
    // old record names.
    record.folder = manifest.name + "-" + staging.substr(staging.size() - 6);
    record.source = Printable(archivePath);

    const std::string installed = PluginsFolder() + "/" + record.folder;
    // If the rename fails, the guard still holds the staging path and removes it.
    if (::rename(staging.c_str(), installed.c_str()) != 0)
        throw ToolkitError(ToolkitStatus::kStoreFailed,
                           WithErrno("cannot move " + staging + " to " + installed, errno));
    guard.Move(installed);

    // The old record is read before it is overwritten, to learn which folder to delete once the
    // new record is in place.
    std::optional<PluginRecord> previous;
    try {
        previous = Find(record.name);
    } catch (const ToolkitError&) {
        // A damaged earlier record is simply replaced.
    }

    ReplaceFileDurably(
        PluginsFolder(), record.name + kRecordSuffix,
        "# Plug-in record of the Foliobind converter toolkit, written by calibre-customize.exe.\n" +
            FormatKeyValueLine("name", record.name) +
            FormatKeyValueLine("version", record.version) +
            FormatKeyValueLine("abi", std::to_string(record.abi)) +
            FormatKeyValueLine("module", record.module) +
            FormatKeyValueLine("folder", record.folder) +
            FormatKeyValueLine("source", record.source));
    // From here the new folder is referenced by the record and must stay.
    guard.Keep();
    // The old folder goes only after the new record is written, and not when both records name the
    // same folder.
    if (previous && previous->folder != record.folder)
        RemoveTree(PluginsFolder() + "/" + previous->folder);
    return record;
}

bool PluginStore::Remove(std::string_view name) {
    struct stat st;
    // An invalid name or a missing plugins folder gives false before the lock is taken, so no lock
    // file is created for a store that is not there.
    if (!IsValidPluginName(name) || ::stat(PluginsFolder().c_str(), &st) != 0) return false;
    Lock lock(*this, true);
    std::optional<PluginRecord> record;
    try {
        record = Find(name);
    } catch (const ToolkitError&) {
        // A damaged record is removed all the same; its folder goes as a leftover.
    }
    const std::string path = RecordPath(name);
    // The record goes first, which hides the plug-in at once. ENOENT means nothing was installed:
    // false comes back, and leftovers are not cleared.
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        throw ToolkitError(ToolkitStatus::kStoreFailed, WithErrno("cannot remove " + path, errno));
    }
    SyncFolder(PluginsFolder());
    // For a damaged record the folder is unknown here; RemoveLeftovers then deletes it as
    // unreferenced.
    if (record) RemoveTree(PluginsFolder() + "/" + record->folder);
    RemoveLeftovers();
    return true;
}

}  // namespace toolkit
