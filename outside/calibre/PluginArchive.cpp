/*
 * Opens a plug-in ZIP read-only and, in the constructor, checks every entry before anything is
 * unpacked. The checks cover names, encryption, compression, declared size, Unix file type, the
 * total unpacked size and repeated file names. The constructor then reads and parses the manifest
 * and confirms that the module it names is present. ExtractTo later unpacks into a folder
 * descriptor, relying on those checks. It descends with openat and O_NOFOLLOW, creates files with
 * O_EXCL, and compares the inflated bytes with the declared size. Every failure goes through Fail,
 * a kBadArchive ToolkitError naming the archive.
 */
#include "PluginArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "FileTools.h"
#include "ToolkitError.h"

namespace toolkit {
namespace {

// "a/b" gives {"a","b"} and "a//b" gives {"a","","b"}. An empty name gives no parts. A trailing
// slash adds no empty part, so "a/" gives {"a"}.
std::vector<std::string_view> SplitPath(std::string_view name) {
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        parts.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

// ZIP marks folder entries with a trailing '/'.
bool IsFolderEntry(std::string_view name) { return !name.empty() && name.back() == '/'; }

}  // namespace

// Gives back an empty string when the name is acceptable, else the reason. Raw bytes are checked
// before path components. "/" fails as absolute and "a//b" as an empty component.
std::string EntryNameProblem(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.front() == '/') return "absolute path";
    for (unsigned char c : name) {
        if (c < 32 || c == 127) return "control character in name";
        // Archives made on Windows use '\' as a separator; here it would be part
        // of a file name, so "..\x" could not escape, but it is never ours.
        if (c == '\\') return "backslash in name";
    }
    std::string_view body = name;
    // Only one trailing slash is dropped, so "a//" leaves "a/" and fails as an empty component.
    if (IsFolderEntry(body)) body.remove_suffix(1);
    if (body.empty()) return "empty name";
    for (std::string_view part : SplitPath(body)) {
        if (part.empty()) return "empty path component";
        if (part == "..") return "\"..\" in path";
        if (part == ".") return "\".\" in path";
        // 255 bytes matches the usual limit on a single file name.
        if (part.size() > 255) return "path component longer than 255 bytes";
    }
    return {};
}

PluginArchive::PluginArchive(std::string path) : path_(std::move(path)) {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) Fail(WithErrno("cannot read", errno));
    if (!S_ISREG(st.st_mode)) Fail("not a file");
    int error = 0;
    // ZIP_CHECKCONS asks libzip to check the archive's consistency while opening.
    zip_.reset(zip_open(path_.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip_) {
        // A non-ZIP file gets its own message; other codes are worded by libzip.
        if (error == ZIP_ER_NOZIP) Fail("not a ZIP archive");
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        Fail("cannot open the archive: " + text);
    }
    // All checks run during construction, so any existing PluginArchive has passed them.
    CheckEntries();
}

void PluginArchive::Fail(const std::string& why) const {
    throw ToolkitError(ToolkitStatus::kBadArchive, "plug-in archive " + path_ + ": " + why);
}

void PluginArchive::CheckEntries() {
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    if (count < 0) Fail("cannot list the entries");
    // The entry count is capped before any per-entry work starts.
    if (static_cast<std::uint64_t>(count) > kMaxEntries)
        Fail(std::to_string(count) + " entries, more than a plug-in may hold (" +
             std::to_string(kMaxEntries) + ")");

    // Maps each file name to its entry index. std::less<> lets find take kFileName without
    // building a string.
    std::map<std::string, zip_uint64_t, std::less<>> files;
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        // ZIP_FL_ENC_RAW gives the name's bytes as stored. ExtractTo reads names the same way, so
        // what is checked is exactly what gets unpacked.
        const char* raw = zip_get_name(zip_.get(), i, ZIP_FL_ENC_RAW);
        if (raw == nullptr) Fail("entry " + std::to_string(i) + " has no readable name");
        const std::string name(raw);
        const std::string entry = "entry \"" + name + "\": ";
        if (const std::string problem = EntryNameProblem(name); !problem.empty())
            Fail(entry + problem);

        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_.get(), i, ZIP_FL_ENC_RAW, &st) != 0) Fail(entry + "unreadable");
        // A field counts only when its valid bit is set; an entry with no encryption information
        // passes.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            Fail(entry + "encrypted");
        if ((st.valid & ZIP_STAT_COMP_METHOD) &&
            !zip_compression_method_supported(st.comp_method, 0))
            Fail(entry + "compression method " + std::to_string(st.comp_method) + " not supported");
        // The declared size is needed for the total below and for ExtractFile's comparison.
        if (!(st.valid & ZIP_STAT_SIZE)) Fail(entry + "size unknown");

        // Unix archivers keep the file type in the upper half of the external
        // attributes; a symbolic link entry would let a later entry write
        // wherever the link points.
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip_.get(), i, 0, &opsys, &attributes) != 0)
            Fail(entry + "unreadable attributes");
        if (opsys == ZIP_OPSYS_UNIX) {
            // Unix archivers keep st_mode in the upper 16 bits; masking with S_IFMT leaves only
            // the type. A link stored as 0120777 gives S_IFLNK.
            const unsigned type = (attributes >> 16) & S_IFMT;
            if (type == S_IFLNK) Fail(entry + "symbolic link");
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                Fail(entry + "special file (device, pipe or socket)");
            // Type 0 means no type was recorded, and then the trailing slash alone decides. A
            // folder type on "x", or a file type on "x/", fails.
            if ((type == S_IFDIR) != IsFolderEntry(name) && type != 0)
                Fail(entry + "folder and file at once");
        }

        // Folder entries count toward neither the size total nor the repeated-name check.
        if (IsFolderEntry(name)) continue;
        // Compared as size > limit - total rather than total + size > limit, so the sum never
        // overflows. total itself never exceeds the limit.
        if (st.size > kMaxTotalSize - total)
            Fail("more than " + std::to_string(kMaxTotalSize >> 20) + " MiB unpacked");
        total += st.size;
        if (!files.emplace(name, i).second) Fail(entry + "present twice");
    }

    // Names are full paths, so only an entry named exactly kFileName, at the root, counts as the
    // manifest.
    const auto manifestEntry = files.find(PluginManifest::kFileName);
    if (manifestEntry == files.end())
        Fail(std::string("no manifest \"") + PluginManifest::kFileName + "\" at its root");
    try {
        // Parse errors are rethrown through Fail so they carry kBadArchive and the archive path.
        manifest_ = PluginManifest::Parse(ReadEntry(manifestEntry->second, kMaxManifestSize));
    } catch (const ToolkitError& e) {
        Fail(e.what());
    }
    // The module must be a file entry with exactly that path; a folder entry of the same name is
    // not in files.
    if (files.find(manifest_.module) == files.end())
        Fail("the module \"" + manifest_.module + "\" that " + PluginManifest::kFileName +
             " names is not in the archive");
}

// Inflates the entry, stopping once the content exceeds limit. Like ReadSmallFile, it may read one
// buffer past the limit before failing.
std::string PluginArchive::ReadEntry(std::uint64_t index, std::uint64_t limit) const {
    ZipEntry file(zip_fopen_index(zip_.get(), index, 0));
    if (!file) Fail(std::string("cannot open ") + zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW));
    std::string content;
    char buffer[8192];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            Fail(std::string("cannot read ") + zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW) +
                 ": " + zip_file_strerror(file.get()));
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > limit)
            Fail(std::string(zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW)) + " larger than " +
                 std::to_string(limit) + " bytes");
    }
    return content;
}

// Relies on the names having passed EntryNameProblem. parts therefore never hold "..", "." or an
// empty component, and a file entry always has a last part to take as leaf.
void PluginArchive::ExtractTo(int folderFd) const {
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const std::string name = zip_get_name(zip_.get(), i, ZIP_FL_ENC_RAW);
        std::string_view body = name;
        const bool folder = IsFolderEntry(body);
        if (folder) body.remove_suffix(1);
        std::vector<std::string_view> parts = SplitPath(body);
        // A file's last component is its name, and the rest are folders to walk. A folder entry
        // only creates folders.
        const std::string_view leaf = folder ? std::string_view() : parts.back();
        if (!folder) parts.pop_back();

        // Walk down one folder at a time, refusing links, so nothing can lead
        // outside the folder we were given.
        UniqueFd current(::dup(folderFd));
        if (!current.Valid()) Fail(WithErrno("cannot unpack", errno));
        for (std::string_view part : parts) {
            const std::string component(part);
            // EEXIST is accepted because entries share parent folders. The openat below refuses
            // the name if it is a link or a file.
            if (::mkdirat(current.Get(), component.c_str(), 0755) != 0 && errno != EEXIST)
                Fail(WithErrno("cannot create folder for \"" + name + "\"", errno));
            UniqueFd next(::openat(current.Get(), component.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.Valid()) Fail(WithErrno("cannot enter folder for \"" + name + "\"", errno));
            // The move assignment closes the previous folder's descriptor.
            current = std::move(next);
        }
        if (!folder) ExtractFile(i, current.Get(), leaf);
    }
}

void PluginArchive::ExtractFile(std::uint64_t index, int folderFd, std::string_view leaf) const {
    const std::string name = zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(zip_.get(), index, ZIP_FL_ENC_RAW, &st);

    const std::string fileName(leaf);
    // O_EXCL with O_NOFOLLOW makes creation fail if the name already exists, including as a link,
    // so no file is overwritten or written through a link.
    UniqueFd out(::openat(folderFd, fileName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.Valid()) Fail(WithErrno("cannot create \"" + name + "\"", errno));

    ZipEntry in(zip_fopen_index(zip_.get(), index, 0));
    if (!in) Fail("cannot open \"" + name + "\": " + zip_strerror(zip_.get()));
    std::uint64_t written = 0;
    // A 64 KiB heap buffer rather than a stack array.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0) Fail("cannot read \"" + name + "\": " + zip_file_strerror(in.get()));
        if (n == 0) break;
        // The sizes in the directory were checked against the limit; a forged
        // entry that inflates to more than it declares stops here.
        written += static_cast<std::uint64_t>(n);
        // Checked before writing, so no more than the declared size ever reaches the file.
        if (written > st.size) Fail("\"" + name + "\" holds more than its declared size");
        const char* p = buffer.data();
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            const ssize_t w = ::write(out.Get(), p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                Fail(WithErrno("cannot write \"" + name + "\"", errno));
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // After end of data, a shortfall is caught here, so the file holds exactly the declared size.
    if (written != st.size) Fail("\"" + name + "\" is shorter than its declared size");
    // fsync and then an explicit Close, so a late write error is reported rather than lost in the
    // destructor.
    if (::fsync(out.Get()) != 0) Fail(WithErrno("cannot flush \"" + name + "\"", errno));
    if (const int err = out.Close()) Fail(WithErrno("cannot close \"" + name + "\"", err));
}

}  // namespace toolkit
