#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>

namespace toolkit {

// The toolkit programs' owners of outside handles: each closes its handle once, on
// every path out of the scope that holds it, so no early return or exception can
// leak one. Close explicitly where closing can fail and the failure matters.

// One open file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives back the descriptor and stops owning it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; gives back errno of a failed close, else 0.
    int Close() {
        if (fd_ < 0) return 0;
        const int result = ::close(Release());
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

struct ZipArchiveCloser {
    // Read-only archives are never written back: discard, not close.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipEntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
struct FolderListingCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
struct SharedObjectCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};

// An archive opened with zip_open.
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;
// One entry of an archive opened for reading.
using ZipEntry = std::unique_ptr<zip_file_t, ZipEntryCloser>;
// A folder opened for listing.
using FolderListing = std::unique_ptr<DIR, FolderListingCloser>;
// A shared object loaded with dlopen.
using SharedObject = std::unique_ptr<void, SharedObjectCloser>;

}  // namespace toolkit
