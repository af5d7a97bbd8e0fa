#pragma once

#include <string>
#include <string_view>

#include "Handles.h"
#include "ToolkitError.h"

namespace toolkit {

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
