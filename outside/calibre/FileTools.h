#pragma once

#include <string>
#include <string_view>

#include "ToolkitError.h"

namespace toolkit {

// Owns one open file descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives back the descriptor and stops owning it.
    int Release();
    // Closes now; gives back errno of a failed close, else 0.
    int Close();

  private:
    int fd_ = -1;
};

// Removes a file or a folder with everything in it; links are removed, never
// followed. Failures are ignored: callers use it to tidy up after themselves.
void RemoveTree(const std::string& path) noexcept;

// Creates the folder and the missing folders above it with the given mode;
// throws ToolkitError(kStoreFailed) naming the folder that could not be made.
void MakeFolders(const std::string& path, unsigned mode);

// Gives back the whole file when it holds at most `limit` bytes; throws
// ToolkitError(status) otherwise.
std::string ReadSmallFile(const std::string& path, size_t limit, ToolkitStatus status);

// Writes `content` to folder/name so that a reader sees either the old file or
// the whole new one, also after a crash: a temporary file is written, flushed
// to disk and renamed over the name. Throws ToolkitError(kStoreFailed).
void ReplaceFileDurably(const std::string& folder, const std::string& name,
                        std::string_view content);

// Flushes a folder's entries (renames, new files) to disk; throws
// ToolkitError(kStoreFailed).
void SyncFolder(const std::string& path);

}  // namespace toolkit
