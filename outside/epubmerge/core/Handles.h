#pragma once

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace epubmerge {

// Reads exactly `length` bytes of fd at `offset`, going on after a short read
// or an interrupted one; false when the file ends first or a read fails.
inline bool PreadAll(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The engine's one kit of owned handles: whatever opens a descriptor, an
// archive or an archive entry keeps it in one of these, so that no return or
// throw between opening and closing can leak it.

// A file descriptor, closed when its owner goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // Gives back the descriptor, still owned; -1 when there is none.
    int Get() const { return fd_; }
    // Gives back true when a descriptor is owned.
    explicit operator bool() const { return fd_ >= 0; }
    // Gives back the descriptor, no longer owned.
    int Release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor (if any) and takes `fd` in its place.
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes the descriptor where closing can fail (a written file's last
    // error may only show here); gives back false, errno set, when it failed.
    bool Close() {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

// Inputs are only read: closing an archive discards rather than saves.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
// An open archive, discarded when its owner goes.
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
// An entry open for reading, closed when its owner goes.
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

}  // namespace epubmerge
