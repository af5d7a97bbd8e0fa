// The unzip library behind vbuzip.h, built on libzip and POSIX *at() calls.
//
// Everything that touches the disk goes through a descriptor of the
// extraction folder and O_NOFOLLOW opens below it, so a link planted in the
// tree (or an archive path built to escape it) can never redirect a write.
#include "vbuzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Exports the entry points with C linkage and default visibility, so callers find them by name
// even when other symbols are hidden.
#define VBUZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One read buffer per call; big enough that the system calls disappear in the
// cost of inflating.
constexpr size_t kBufferSize = size_t{1} << 20;
// OpenEntry prompts for a password at most this many times per encrypted entry before skipping it.
constexpr int kPasswordTries = 3;

enum class Kind { kFile, kFolder, kLink };
// kEntry lines report progress per entry and kProblem lines report warnings and errors; Print
// filters on this by message level.
enum class Line { kEntry, kProblem };

// Closes a descriptor on every path out of a scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Moving hands the descriptor over and leaves the source at -1, so exactly one owner closes
    // it.
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor, if any, before taking the new one; with no argument it just
    // closes.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// zip_discard closes the archive without writing anything back, as suits the read-only open.
struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryFile = std::unique_ptr<zip_file_t, EntryCloser>;

// Maps ZIP compression method numbers to names; 2 to 5 are the four Reduced levels, and List
// passes -1 when libzip reports no method, which falls to Unknown.
const char* MethodName(zip_int32_t method) {
    switch (method) {
        case 0:
            return "Stored";
        case 1:
            return "Shrunk";
        case 2:
        case 3:
        case 4:
        case 5:
            return "Reduced";
        case 6:
            return "Imploded";
        case 8:
            return "Deflated";
        case 9:
            return "Deflate64";
        case 12:
            return "BZip2";
        case 14:
            return "LZMA";
        case 93:
            return "Zstd";
        case 95:
            return "XZ";
        case 96:
            return "JPEG";
        case 97:
            return "WavPack";
        case 98:
            return "PPMd";
        default:
            return "Unknown";
    }
}

// Folds only A to Z, whatever the locale, so name matching does not depend on it.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string FoldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = AsciiLower(c);
    return folded;
}

// Compares the part before the first dot, case-folded, with Windows device names: "CON.txt" gives
// "con" and "com1" matches, while "com0" and "console" pass.
bool IsDeviceName(std::string_view part) {
    const std::string base = FoldCase(part.substr(0, part.find('.')));
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0))
        return base[3] >= '1' && base[3] <= '9';
    return false;
}

// Splits an archive path into the parts of the path to write, or gives false
// when the path could leave the extraction folder. "\" separates folders too:
// archives made on Windows sometimes use it, and "..\x" must not slip through.
bool SplitSafePath(std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    // A leading separator or a drive prefix such as "C:" makes the path absolute, so it is refused
    // outright.
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return false;
    size_t start = 0;
    // Runs while start <= size so the text after the last separator is split too; a trailing
    // separator yields an empty part, and start then passes the end.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        // ".." is refused anywhere, even where the path would stay inside, as in "a/../b". Empty
        // parts and "." are dropped, so "docs//./x.txt" gives docs and x.txt.
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (IsDeviceName(part)) return false;
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

// Retries after EINTR and continues after short writes until every byte is out.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Makes every folder of an absolute or relative path that the caller chose;
// links in it are the caller's business, so they are followed.
bool MakeFolders(const std::string& folder) {
    // The search starts at index 1, so the leading '/' of an absolute path never becomes a folder
    // of its own: "/srv/out" makes "/srv", then "/srv/out".
    std::string prefix;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        prefix = folder.substr(0, pos);
        if (prefix.empty()) continue;
        // EEXIST is accepted for each prefix even when the name is a file; the final stat rejects
        // a path that is not a folder.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Turns every line end into CR LF. A CR at the end of one chunk waits for the
// next one, so a CR LF split across reads stays one line end.
class LineEndConverter {
public:
    // Converts `size` bytes into `out`, which must hold 2 * size + 2 bytes.
    size_t Convert(const char* in, size_t size, char* out) {
        char* o = out;
        for (size_t i = 0; i < size; ++i) {
            const char c = in[i];
            // A CR held from the previous byte or chunk is written now as CR LF, and an LF right
            // after it is consumed as part of that pair. Chunks "a\r" and "\nb" give "a" and then
            // "\r\nb"; "a\rb" gives "a\r\nb".
            if (pendingCr_) {
                pendingCr_ = false;
                *o++ = '\r';
                *o++ = '\n';
                if (c == '\n') continue;
            }
            if (c == '\r') {
                pendingCr_ = true;
            } else if (c == '\n') {
                *o++ = '\r';
                *o++ = '\n';
            } else {
                *o++ = c;
            }
        }
        return size_t(o - out);
    }
    // Called after the last chunk so a CR at the very end is still written, as CR LF.
    size_t Finish(char* out) {
        if (!pendingCr_) return 0;
        pendingCr_ = false;
        out[0] = '\r';
        out[1] = '\n';
        return 2;
    }

private:
    // Carries a CR across Convert calls; CopyEntry uses one converter per entry.
    bool pendingCr_ = false;
};

// Holds what one call of Wiz_SingleEntryUnzip needs: options and callbacks, the open archive and
// extraction folder, the remembered password and replace answers, and the worst code raised. Run
// drives its steps in order.
class Session {
public:
    // A null callbacks pointer becomes an all-empty set, so each callback is tested before use; a
    // negative message level counts as 0. options_ is a reference and must outlive the session.
    Session(const UnzipOptions& options, const UnzipCallbacks* callbacks)
        : options_(options),
          callbacks_(callbacks ? *callbacks : UnzipCallbacks{}),
          level_(options.MessageLevel < 0 ? 0 : options.MessageLevel) {}

    int32_t Run(int32_t includeCount, const UnzipNameList* includes, int32_t excludeCount,
                const UnzipNameList* excludes);

private:
    // name is the pointer libzip gives back, not a copy, so entries are used only while archive_
    // stays open.
    struct Entry {
        zip_uint64_t index;
        const char* name;
        zip_stat_t st;
        Kind kind;
        mode_t mode;  // permission bits to create a file with (before the umask)
        bool encrypted;
    };

    // result_ keeps the largest code raised, so a later, lesser problem cannot lower it.
    void Raise(int32_t code) { result_ = std::max(result_, code); }
    // Level 0 prints everything, level 1 only problem lines, and 2 or more nothing.
    void Print(Line line, const std::string& text) {
        if (!callbacks_.Print) return;
        if (level_ >= 2 || (level_ == 1 && line == Line::kEntry)) return;
        callbacks_.Print(text.data(), uint32_t(text.size()));
    }
    void Problem(int32_t code, const std::string& text) {
        Raise(code);
        Print(Line::kProblem, text);
    }

    bool ReadNames(int32_t count, const UnzipNameList* list, std::vector<std::string>& names);
    bool Extracting() const { return !options_.ListOnly && !options_.TestOnly; }
    // The steps of Run; each gives back false, its problem reported, when the run must stop.
    bool CheckOptions();
    bool OpenArchive();
    bool OpenExtractionFolder();
    // The entries to work on, in archive order: the include list (when given) less the
    // exclude list; unreadable entries and include names that matched nothing are reported.
    std::vector<Entry> SelectEntries(const std::vector<std::string>& includeNames,
                                     const std::vector<std::string>& excludeNames);
    // Lists, tests or extracts each entry, asking the service callback before each.
    void ProcessEntries(const std::vector<Entry>& selected);
    // Include and exclude names are matched on this key: the name as it is, or ASCII-folded when
    // case is ignored.
    std::string Key(std::string_view name) const {
        return options_.CaseSensitive ? std::string(name) : FoldCase(name);
    }
    bool Describe(zip_uint64_t index, Entry& entry);
    void List(const Entry& entry);
    void TestEntry(const Entry& entry);
    void ExtractEntry(const Entry& entry);
    EntryFile OpenEntry(const Entry& entry);
    int32_t CodeFor(int zipError) const;
    Fd OpenFolders(const std::vector<std::string>& parts, size_t count, const std::string& shown);
    bool MayReplace(int folder, const std::string& leaf, const Entry& entry,
                    const std::string& shown);
    bool CopyEntry(zip_file_t* zf, const Entry& entry, int out, const std::string& shown);

    const UnzipOptions& options_;
    UnzipCallbacks callbacks_;
    int32_t level_;
    int32_t result_ = VBUZ_OK;
    Archive archive_;
    Fd root_;
    std::string rootPath_;
    // The password that last opened an entry, tried first on the next encrypted one.
    std::string password_;
    bool havePassword_ = false;
    // Answers to the replace prompt that hold for the rest of the run.
    bool replaceAll_ = false;
    bool keepAll_ = false;
    // Makes temporary file names unique within this process.
    unsigned tempCounter_ = 0;
    // The read buffer and the CR LF output buffer, allocated once and reused for every entry.
    std::vector<char> buffer_;
    std::vector<char> converted_;
};

bool Session::ReadNames(int32_t count, const UnzipNameList* list, std::vector<std::string>& names) {
    // count must lie from 0 to VBUZ_NAME_SLOTS - 1, with a list when it is positive; a null name
    // below then fails the whole list.
    if (count < 0 || count >= VBUZ_NAME_SLOTS || (count > 0 && !list)) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!list->Names[i]) return false;
        names.emplace_back(list->Names[i]);
    }
    return true;
}

int32_t Session::CodeFor(int zipError) const {
    switch (zipError) {
        case ZIP_ER_MEMORY:
            return VBUZ_NOMEMORY;
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            return VBUZ_UNSUPPORTED;
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return VBUZ_BADPASSWORD;
        default:
            return VBUZ_ERROR;
    }
}

// Fills an Entry from libzip's name, stat and external attributes. The kind starts from a trailing
// slash or backslash, and the mode from the DOS read-only bit. When the entry was made on Unix,
// its attributes then override both.
bool Session::Describe(zip_uint64_t index, Entry& entry) {
    zip_t* za = archive_.get();
    entry.index = index;
    entry.name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    zip_stat_init(&entry.st);
    if (!entry.name || zip_stat_index(za, index, 0, &entry.st) != 0) return false;
    zip_uint8_t opsys = ZIP_OPSYS_DOS;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, index, 0, &opsys, &attributes);
    const std::string_view name(entry.name);
    const bool slash = !name.empty() && (name.back() == '/' || name.back() == '\\');
    entry.kind = slash ? Kind::kFolder : Kind::kFile;
    entry.mode = (attributes & 0x01) ? 0444 : 0666;  // the DOS read-only bit
    if (opsys == ZIP_OPSYS_UNIX) {
        // The Unix mode lives in the high 16 bits: 0x81A40000 gives 0100644, a regular file with
        // mode 0644, and a link reads 0120777. A mode with no permission bits keeps the DOS
        // default.
        const mode_t unixMode = mode_t(attributes >> 16);
        if (S_ISLNK(unixMode))
            entry.kind = Kind::kLink;
        else if (S_ISDIR(unixMode))
            entry.kind = Kind::kFolder;
        // Read, write and run bits only: a set-user-id bit from a download is
        // never honoured.
        if (unixMode & 0777) entry.mode = unixMode & 0777;
    }
    // Counts as encrypted only when libzip reports an encryption method other than none.
    entry.encrypted =
        (entry.st.valid & ZIP_STAT_ENCRYPTION_METHOD) && entry.st.encryption_method != ZIP_EM_NONE;
    return true;
}

// Hands the listing callback one entry's fields; any stat field libzip did not fill counts as
// zero.
void Session::List(const Entry& entry) {
    if (!callbacks_.Message) return;
    const zip_stat_t& st = entry.st;
    const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    int32_t ratio = 0;
    if (size > 0) {
        // The packed size is a percentage of the original, computed in 128 bits so large sizes
        // cannot overflow, then clamped to 32767; 300 packed of 1200 gives 25.
        const unsigned __int128 percent = (unsigned __int128)packed * 100 / size;
        ratio = percent > 32767 ? 32767 : int32_t(percent);
    }
    // A missing time shows as the epoch in local time.
    const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    struct tm local {};
    localtime_r(&mtime, &local);
    const char* method = MethodName((st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : -1);
    const uint32_t crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    callbacks_.Message(packed, size, ratio, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                       local.tm_hour, local.tm_min, 0, entry.name, method, crc,
                       entry.encrypted ? char(VBUZ_ENTRY_ENCRYPTED) : char(0));
}

// Unencrypted entries open directly. For encrypted ones the kept password is tried first, and only
// a wrong-password error leads to prompting, up to kPasswordTries times. Each answer is kept for
// the next entry, and a callback returning nonzero skips the entry at once.
EntryFile Session::OpenEntry(const Entry& entry) {
    zip_t* za = archive_.get();
    const std::string name(entry.name);
    if (!entry.encrypted) {
        EntryFile zf(zip_fopen_index(za, entry.index, 0));
        if (!zf)
            Problem(CodeFor(zip_error_code_zip(zip_get_error(za))),
                    "error: cannot read " + name + ": " + zip_strerror(za));
        return zf;
    }
    // The password that opened the last entry usually opens the next one too.
    if (havePassword_) {
        EntryFile zf(zip_fopen_index_encrypted(za, entry.index, 0, password_.c_str()));
        if (zf) return zf;
        if (zip_error_code_zip(zip_get_error(za)) != ZIP_ER_WRONGPASSWD) {
            Problem(CodeFor(zip_error_code_zip(zip_get_error(za))),
                    "error: cannot read " + name + ": " + zip_strerror(za));
            return nullptr;
        }
    }
    for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
        if (!callbacks_.Password) break;
        char buffer[VBUZ_PASSWORD_BUFFER] = {};
        if (callbacks_.Password(buffer, VBUZ_PASSWORD_BUFFER, "Enter password for", entry.name) !=
            0) {
            Problem(VBUZ_BADPASSWORD, "warning: skipping " + name + ": no password given");
            return nullptr;
        }
        // strnlen stops below the buffer size, so a callback that fills the buffer without a
        // terminator still gives a bounded password.
        password_.assign(buffer, strnlen(buffer, sizeof buffer - 1));
        havePassword_ = true;
        EntryFile zf(zip_fopen_index_encrypted(za, entry.index, 0, password_.c_str()));
        if (zf) return zf;
        const int error = zip_error_code_zip(zip_get_error(za));
        if (error != ZIP_ER_WRONGPASSWD) {
            Problem(CodeFor(error), "error: cannot read " + name + ": " + zip_strerror(za));
            return nullptr;
        }
    }
    Problem(VBUZ_BADPASSWORD, "warning: skipping " + name + ": incorrect password");
    return nullptr;
}

// Reads the whole entry, checking its size as it goes (libzip checks the
// CRC-32 when the data ends), and writes it to `out` when that is valid.
bool Session::CopyEntry(zip_file_t* zf, const Entry& entry, int out, const std::string& shown) {
    const uint64_t expected = (entry.st.valid & ZIP_STAT_SIZE) ? entry.st.size : 0;
    // Conversion applies only when writing; testing (out < 0) still reads every byte, so libzip
    // checks the CRC at the end.
    const bool convert = out >= 0 && options_.ConvertCRToCRLF;
    LineEndConverter converter;
    // converted_ grows once to the converter's bound for a full buffer, 2 * kBufferSize + 2 bytes.
    if (convert && converted_.size() < 2 * kBufferSize + 2) converted_.resize(2 * kBufferSize + 2);
    uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(zf, buffer_.data(), buffer_.size());
        if (n < 0) {
            const int error = zip_error_code_zip(zip_file_get_error(zf));
            Problem(CodeFor(error), "error: " + shown + ": " + zip_file_strerror(zf));
            return false;
        }
        if (n == 0) break;
        // total counts inflated bytes before conversion, so the size checks compare with the
        // archive's recorded size whatever the line ends become.
        total += uint64_t(n);
        // An entry that inflates beyond its recorded size is damaged or built
        // to fill the disk; stop before writing the excess.
        if (total > expected) {
            Problem(VBUZ_ERROR, "error: " + shown + ": data longer than its recorded size");
            return false;
        }
        if (out < 0) continue;
        bool written;
        if (convert) {
            const size_t m = converter.Convert(buffer_.data(), size_t(n), converted_.data());
            written = WriteAll(out, converted_.data(), m);
        } else {
            written = WriteAll(out, buffer_.data(), size_t(n));
        }
        if (!written) {
            Problem(VBUZ_DISK, "error: cannot write " + shown + ": " + std::strerror(errno));
            return false;
        }
    }
    if (total != expected) {
        Problem(VBUZ_ERROR, "error: " + shown + ": data shorter than its recorded size");
        return false;
    }
    // A trailing CR is written only after the size check has passed.
    if (convert) {
        const size_t m = converter.Finish(converted_.data());
        if (m && !WriteAll(out, converted_.data(), m)) {
            Problem(VBUZ_DISK, "error: cannot write " + shown + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Folder entries carry no data to test; a file is read through CopyEntry with no output, and OK is
// printed only on success.
void Session::TestEntry(const Entry& entry) {
    const std::string name(entry.name);
    if (entry.kind == Kind::kFolder) return;
    EntryFile zf = OpenEntry(entry);
    if (!zf) return;
    if (CopyEntry(zf.get(), entry, -1, name)) Print(Line::kEntry, "    testing: " + name + "   OK");
}

// Opens the first `count` parts below the extraction folder, creating the
// missing ones, and never through a link.
Fd Session::OpenFolders(const std::vector<std::string>& parts, size_t count,
                        const std::string& shown) {
    // Works on a duplicate of root_, so resetting it while walking down never closes the
    // extraction folder; count 0 gives back just that duplicate.
    Fd folder(::dup(root_.get()));
    if (!folder.valid()) {
        Problem(VBUZ_DISK, "error: " + shown + ": " + std::strerror(errno));
        return Fd();
    }
    for (size_t i = 0; i < count; ++i) {
        const char* part = parts[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // O_NOFOLLOW with O_DIRECTORY makes a link or a file in place of a folder fail rather than
        // be entered.
        int next = ::openat(folder.get(), part, flags);
        if (next < 0 && errno == ENOENT) {
            // A missing folder is made and opened again; EEXIST is accepted when the folder
            // appeared in between.
            if (::mkdirat(folder.get(), part, 0777) != 0 && errno != EEXIST) {
                Problem(VBUZ_DISK, "error: cannot create folder " + parts[i] + " for " + shown +
                                       ": " + std::strerror(errno));
                return Fd();
            }
            next = ::openat(folder.get(), part, flags);
        }
        if (next < 0) {
            // ELOOP and ENOTDIR mean a link or a non-folder sits in the path, which is reported as
            // a refusal at warning level.
            if (errno == ELOOP || errno == ENOTDIR)
                Problem(VBUZ_WARNING, "error: refused " + shown + ": " + parts[i] +
                                          " is a link or a file, not a folder");
            else
                Problem(VBUZ_DISK, "error: cannot open folder " + parts[i] + " for " + shown +
                                       ": " + std::strerror(errno));
            return Fd();
        }
        // reset closes the parent before adopting the child, so one descriptor is held at each
        // step.
        folder.reset(next);
    }
    return folder;
}

// Decides, for a name that may already exist, whether the entry is written.
bool Session::MayReplace(int folder, const std::string& leaf, const Entry& entry,
                         const std::string& shown) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW examines a link itself; a name that does not exist, or cannot be
    // examined, is written without asking.
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        Problem(VBUZ_DISK, "error: cannot replace folder " + shown + " with a file");
        return false;
    }
    // With ExtractOnlyNewer, an existing file is replaced only when it is older than the entry;
    // equal times skip it, and the overwrite settings below are not consulted.
    if (options_.ExtractOnlyNewer) {
        const time_t mtime = (entry.st.valid & ZIP_STAT_MTIME) ? entry.st.mtime : 0;
        if (st.st_mtime >= mtime) {
            Print(Line::kEntry, "   skipping: " + shown + " (not newer)");
            return false;
        }
        return true;
    }
    if (options_.OverwriteExisting || replaceAll_) return true;
    // Asks only when prompting is on, keep-all has not been answered and a callback exists; the
    // path shown joins the extraction folder with the entry's path.
    if (options_.PromptToOverwrite && !keepAll_ && callbacks_.Replace) {
        const std::string full = rootPath_ + "/" + shown;
        switch (callbacks_.Replace(full.c_str())) {
            case VBUZ_REPLACE_YES:
                return true;
            case VBUZ_REPLACE_ALL:
                replaceAll_ = true;
                return true;
            case VBUZ_REPLACE_NONE:
                // keepAll_ stops later prompts, so this and every later existing file is skipped.
                keepAll_ = true;
                break;
            default:
                break;
        }
    }
    Print(Line::kEntry, "   skipping: " + shown + " (already exists)");
    return false;
}

// Refuses links and unsafe paths, shapes the parts by the options and makes the folders. It then
// writes the file under a temporary name beside its target and renames it into place, so the
// target name only ever holds a complete file.
void Session::ExtractEntry(const Entry& entry) {
    const std::string name(entry.name);
    std::vector<std::string> parts;
    if (entry.kind == Kind::kLink) {
        Problem(VBUZ_WARNING, "warning: refused " + name + ": symbolic links are not extracted");
        return;
    }
    // A file entry whose path reduces to nothing, such as ".", is refused like an escaping path.
    if (!SplitSafePath(name, parts) || (entry.kind == Kind::kFile && parts.empty())) {
        Problem(VBUZ_WARNING, "warning: refused " + name + ": path leaves the extraction folder");
        return;
    }
    // Spaces are replaced after the safety check, which they cannot affect.
    if (options_.SpaceToUnderscore)
        for (std::string& part : parts) std::replace(part.begin(), part.end(), ' ', '_');
    if (!options_.UseFolderNames) {
        if (entry.kind == Kind::kFolder) return;
        // Without folder names only the last part is kept: "a/b/c.txt" is written as "c.txt" in
        // the extraction folder.
        parts.erase(parts.begin(), parts.end() - 1);
    }
    std::string shown;
    for (const std::string& part : parts) shown += (shown.empty() ? "" : "/") + part;

    if (entry.kind == Kind::kFolder) {
        // Creates every part of a folder entry; nothing is printed for one that reduces to the
        // extraction folder itself.
        if (OpenFolders(parts, parts.size(), shown).valid() && !parts.empty())
            Print(Line::kEntry, "   creating: " + shown + "/");
        return;
    }
    // Only the parent parts are opened; the last part is the file's own name.
    Fd folder = OpenFolders(parts, parts.size() - 1, shown);
    if (!folder.valid()) return;
    const std::string& leaf = parts.back();
    if (!MayReplace(folder.get(), leaf, entry, shown)) return;

    EntryFile zf = OpenEntry(entry);
    if (!zf) return;
    const bool stored = (entry.st.valid & ZIP_STAT_COMP_METHOD) && entry.st.comp_method == 0;
    Print(Line::kEntry, (stored ? " extracting: " : "  inflating: ") + shown);

    std::string temp;
    Fd out;
    // Tries up to 100 names with a fresh counter each time; only a clash (EEXIST) tries again, and
    // any other error stops at once. O_EXCL and O_NOFOLLOW refuse an existing file or link at the
    // name, and the umask applies to entry.mode.
    for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
        temp =
            ".vbuzip-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_) + ".tmp";
        out.reset(::openat(folder.get(), temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
        if (!out.valid() && errno != EEXIST) break;
    }
    if (!out.valid()) {
        Problem(VBUZ_DISK, "error: cannot create " + shown + ": " + std::strerror(errno));
        return;
    }
    bool ok = CopyEntry(zf.get(), entry, out.get(), shown);
    zf.reset();
    if (ok && (entry.st.valid & ZIP_STAT_MTIME)) {
        const struct timespec times[2] = {{entry.st.mtime, 0}, {entry.st.mtime, 0}};
        ::futimens(out.get(), times);  // a missing time is no reason to lose the file
    }
    // close is checked because a write error may show only there; release hands the descriptor
    // over, so out no longer closes it.
    if (ok && ::close(out.release()) != 0) {
        Problem(VBUZ_DISK, "error: cannot write " + shown + ": " + std::strerror(errno));
        ok = false;
    }
    // renameat puts the finished file in place in one step, replacing whatever file or link holds
    // the leaf name.
    if (ok && ::renameat(folder.get(), temp.c_str(), folder.get(), leaf.c_str()) != 0) {
        Problem(VBUZ_DISK, "error: cannot create " + shown + ": " + std::strerror(errno));
        ok = false;
    }
    // On any failure the temporary file is closed and removed, so no partial output is left
    // behind.
    if (!ok) {
        out.reset();
        ::unlinkat(folder.get(), temp.c_str(), 0);
    }
}

// Checks the name lists, then the options, the archive and the folder in that order, stopping at
// the first that fails; the return is the largest code raised.
int32_t Session::Run(int32_t includeCount, const UnzipNameList* includes, int32_t excludeCount,
                     const UnzipNameList* excludes) {
    std::vector<std::string> includeNames, excludeNames;
    if (!ReadNames(includeCount, includes, includeNames) ||
        !ReadNames(excludeCount, excludes, excludeNames)) {
        Problem(VBUZ_PARAMETER, "error: bad include or exclude list");
        return result_;
    }
    if (!CheckOptions() || !OpenArchive() || !OpenExtractionFolder()) return result_;
    ProcessEntries(SelectEntries(includeNames, excludeNames));
    return result_;
}

bool Session::CheckOptions() {
    // Listing and testing need only the archive; an extraction folder is required only when
    // extracting.
    if (!options_.ZipFile || !*options_.ZipFile) {
        Problem(VBUZ_PARAMETER, "error: no archive named");
        return false;
    }
    if (Extracting() && (!options_.ExtractFolder || !*options_.ExtractFolder)) {
        Problem(VBUZ_PARAMETER, "error: no extraction folder named");
        return false;
    }
    return true;
}

bool Session::OpenArchive() {
    int error = 0;
    archive_.reset(zip_open(options_.ZipFile, ZIP_RDONLY, &error));
    if (archive_) return true;
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    // A missing or unopenable file is reported as no archive, memory as no memory, and anything
    // else as a bad ZIP.
    const int32_t code = (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN) ? VBUZ_NOARCHIVE
                         : error == ZIP_ER_MEMORY                        ? VBUZ_NOMEMORY
                                                                         : VBUZ_BADZIP;
    Problem(code, std::string("error: cannot open ") + options_.ZipFile + ": " +
                      zip_error_strerror(&detail));
    zip_error_fini(&detail);
    return false;
}

bool Session::OpenExtractionFolder() {
    if (!Extracting()) return true;
    rootPath_ = options_.ExtractFolder;
    while (rootPath_.size() > 1 && rootPath_.back() == '/') rootPath_.pop_back();
    // MakeFolders follows links, since the folder is the caller's choice; everything below it is
    // reached through root_.
    if (MakeFolders(rootPath_)) {
        root_.reset(::open(rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_.valid()) return true;
    }
    Problem(VBUZ_DISK,
            "error: cannot create extraction folder " + rootPath_ + ": " + std::strerror(errno));
    return false;
}

std::vector<Session::Entry> Session::SelectEntries(const std::vector<std::string>& includeNames,
                                                   const std::vector<std::string>& excludeNames) {
    // Name sets: a map from the (folded) name to whether an entry matched it.
    std::unordered_map<std::string, bool> included, excluded;
    // A name given twice collapses into one key.
    for (const std::string& name : includeNames) included.emplace(Key(name), false);
    for (const std::string& name : excludeNames) excluded.emplace(Key(name), false);

    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    std::vector<Entry> selected;
    selected.reserve(size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry{};
        // An entry that cannot be described is reported and skipped; the rest of the archive is
        // still processed.
        if (!Describe(zip_uint64_t(i), entry)) {
            Problem(VBUZ_BADZIP, "error: entry " + std::to_string(i) +
                                     " cannot be read: " + zip_strerror(archive_.get()));
            continue;
        }
        // With an include list only listed names pass, and a name on the exclude list is dropped
        // even when it is included.
        if (!included.empty() || !excluded.empty()) {
            const std::string key = Key(entry.name);
            if (!included.empty()) {
                auto it = included.find(key);
                if (it == included.end()) continue;
                it->second = true;
            }
            if (excluded.count(key)) continue;
        }
        selected.push_back(entry);
    }
    // Every include name that matched no entry raises VBUZ_NOMATCH; a name given twice is reported
    // twice.
    for (const std::string& name : includeNames)
        if (!included[Key(name)]) Problem(VBUZ_NOMATCH, "caution: filename not matched: " + name);
    return selected;
}

void Session::ProcessEntries(const std::vector<Entry>& selected) {
    // The read buffer is allocated once, before the first entry.
    buffer_.resize(kBufferSize);
    for (const Entry& entry : selected) {
        if (callbacks_.Service) {
            // The length passed to the callback counts the terminating NUL.
            const uint32_t length = uint32_t(std::strlen(entry.name) + 1);
            // A nonzero answer stops the run; entries already handled stay as they are.
            if (callbacks_.Service(entry.name, length) != 0) {
                Problem(VBUZ_CANCELLED, "warning: cancelled before " + std::string(entry.name));
                break;
            }
        }
        if (options_.ListOnly)
            List(entry);
        else if (options_.TestOnly)
            TestEntry(entry);
        else
            ExtractEntry(entry);
    }
}

// Zero-fills the field and copies at most width - 1 bytes, so the result is always terminated,
// even for longer text.
void CopyText(char* field, size_t width, const char* text) {
    std::memset(field, 0, width);
    std::strncpy(field, text, width - 1);
}

}  // namespace

// Runs one whole unzip; a null options pointer fails at once, and any exception, out of memory
// included, becomes a result code.
VBUZ_EXPORT int32_t Wiz_SingleEntryUnzip(int32_t includeCount, const UnzipNameList* includes,
                                         int32_t excludeCount, const UnzipNameList* excludes,
                                         const UnzipOptions* options,
                                         const UnzipCallbacks* callbacks) {
    if (!options) return VBUZ_PARAMETER;
    try {
        Session session(*options, callbacks);
        return session.Run(includeCount, includes, excludeCount, excludes);
    } catch (const std::bad_alloc&) {
        return VBUZ_NOMEMORY;
    } catch (...) {
        // Nothing may unwind into a C caller.
        return VBUZ_ERROR;
    }
}

VBUZ_EXPORT void UzpVersion2(UnzipVersionInfo* info) {
    // A caller whose struct is shorter than this one gets nothing written.
    if (!info || info->StructLength < int32_t(sizeof(UnzipVersionInfo))) return;
    info->Flags = 2;
    // Flag 4 is added when libzip can handle AES-256 encryption.
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 0)) info->Flags |= 4;
    CopyText(info->BetaLevel, sizeof info->BetaLevel, "release");
    CopyText(info->Date, sizeof info->Date, "2026-12-13");
    const char* libzip = zip_libzip_version();
    CopyText(info->CompressionVersion, sizeof info->CompressionVersion, libzip);
    unsigned major = 0, minor = 0, revision = 0;
    // The version text is read as major.minor.revision; each number is cut to a byte, and a part
    // that does not parse stays 0.
    std::sscanf(libzip, "%u.%u.%u", &major, &minor, &revision);
    const uint8_t ours[4] = {1, 0, 0, 0};
    const uint8_t theirs[4] = {uint8_t(major), uint8_t(minor), uint8_t(revision), 0};
    std::memcpy(info->UnzipVersion, ours, 4);
    std::memcpy(info->ListVersion, ours, 4);
    std::memcpy(info->LibzipVersion, theirs, 4);
    std::memcpy(info->InterfaceVersion, ours, 4);
}
