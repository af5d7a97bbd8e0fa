#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

// The program's owners of system handles, one kit for every subsystem, so that
// no early return or exception between opening and closing can leak one.
namespace handles {

// Owns one file descriptor; -1 holds nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Gives up ownership without closing.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is held (ignoring the result) and takes fd instead.
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes where the result matters (a file just written): 0, or the errno
    // of the failed close. The descriptor is gone either way.
    int Close() {
        if (fd_ < 0) return 0;
        const int r = ::close(Release());
        return r == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// Owns an open folder listing, and with it the descriptor it was opened on.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Opens a listing on a descriptor; on success the listing owns the descriptor,
// on failure it stays with fd and errno tells why.
inline UniqueDir OpenDir(UniqueFd& fd) {
    UniqueDir dir(::fdopendir(fd.Get()));
    if (dir) fd.Release();
    return dir;
}

struct SharedObjectCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};
// Owns a shared object loaded with dlopen.
using SharedObject = std::unique_ptr<void, SharedObjectCloser>;

}  // namespace handles
