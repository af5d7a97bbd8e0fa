/*
 * POSIX file helpers for the toolkit: tree removal, folder creation, a bounded whole-file read,
 * and a durable replace built from a temporary file, fsync, rename and a folder fsync. Failures
 * throw ToolkitError: kStoreFailed, or the status the caller gives ReadSmallFile. RemoveTree is
 * the exception and ignores every failure. Descriptors are held in UniqueFd, so each one is closed
 * on every path out.
 */
#include "FileTools.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ToolkitError.h"

namespace toolkit {

namespace {

// nftw callback. With FTW_DEPTH a folder arrives as FTW_DP after its contents, so rmdir finds it
// empty. Returning 0 keeps the walk going even when one removal fails.
int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

}  // namespace

void RemoveTree(const std::string& path) noexcept {
    struct stat st;
    // lstat, so a link is itself unlinked rather than walked. A missing path simply returns.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Creates each prefix in turn. "/a/b" skips the empty prefix, then makes "/a" and "/a/b". With
// "a/", the final "a/" simply meets EEXIST.
void MakeFolders(const std::string& path, unsigned mode) {
    std::string sofar;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        sofar = path.substr(0, end);
        pos = end + 1;
        if (sofar.empty()) continue;
        // EEXIST is accepted even when a file holds the name; the stat below catches that case.
        if (::mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST)
            throw ToolkitError(ToolkitStatus::kStoreFailed,
                               WithErrno("cannot create folder " + sofar, errno));
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolkitError(ToolkitStatus::kStoreFailed, path + " is not a folder");
}

std::string ReadSmallFile(const std::string& path, size_t limit, ToolkitStatus status) {
    const auto fail = [&](const std::string& why) {
        return ToolkitError(status, path + ": " + why);
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) throw fail(WithErrno("cannot open", errno));
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(WithErrno("cannot read", errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        // Checked after every append, so reading stops at most one buffer past the limit. A file
        // of exactly limit bytes passes.
        if (content.size() > limit) throw fail("larger than " + std::to_string(limit) + " bytes");
    }
    return content;
}

namespace {

void WriteAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolkitError(ToolkitStatus::kStoreFailed,
                               WithErrno("cannot write " + path, errno));
        }
        // A short write leaves the rest in data for the next pass.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void ReplaceFileDurably(const std::string& folder, const std::string& name,
                        std::string_view content) {
    // mkostemp fills in the XXXXXX in place. Keeping the temporary file in the target's folder
    // keeps the rename within one file system.
    std::string temp = folder + "/.write-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid())
        throw ToolkitError(ToolkitStatus::kStoreFailed,
                           WithErrno("cannot create a file in " + folder, errno));
    try {
        WriteAll(fd.Get(), content, temp);
        // mkostemp creates the file with mode 0600, so it is widened to 0644 here. The fsync puts
        // the content on disk before any name points at it.
        if (::fchmod(fd.Get(), 0644) != 0 || ::fsync(fd.Get()) != 0)
            throw ToolkitError(ToolkitStatus::kStoreFailed,
                               WithErrno("cannot flush " + temp, errno));
        // Closed explicitly so a failed close is reported. The destructor would drop that error.
        if (const int err = fd.Close())
            throw ToolkitError(ToolkitStatus::kStoreFailed, WithErrno("cannot close " + temp, err));
        const std::string target = folder + "/" + name;
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw ToolkitError(ToolkitStatus::kStoreFailed,
                               WithErrno("cannot replace " + target, errno));
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // Makes the rename itself durable.
    SyncFolder(folder);
}

void SyncFolder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // errno is from whichever of open or fsync failed.
    if (!fd.Valid() || ::fsync(fd.Get()) != 0)
        throw ToolkitError(ToolkitStatus::kStoreFailed,
                           WithErrno("cannot flush folder " + path, errno));
}

}  // namespace toolkit
