#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Handles.h"
#include "PluginManifest.h"

namespace toolkit {

// A plug-in archive opened for installing. The archive comes from outside, so
// every entry is checked when it is opened, before anything is unpacked: a
// single unsafe entry refuses the whole archive.
class PluginArchive {
  public:
    // Limits that keep a hostile archive from filling the disk; real plug-ins
    // are a few megabytes in a handful of entries.
    static constexpr std::uint64_t kMaxEntries = 4096;
    static constexpr std::uint64_t kMaxTotalSize = 512ull << 20;
    static constexpr std::uint64_t kMaxManifestSize = 64u << 10;

    // Opens the archive, checks every entry and reads the manifest; throws
    // ToolkitError(kBadArchive) naming the archive and the reason.
    explicit PluginArchive(std::string path);
    PluginArchive(const PluginArchive&) = delete;
    PluginArchive& operator=(const PluginArchive&) = delete;

    // Gives back the manifest read from the archive.
    const PluginManifest& Manifest() const { return manifest_; }

    // Unpacks every entry below the open, empty folder `folderFd`, flushing each
    // file to disk. Folders and files are created anew and links are never
    // followed. Throws ToolkitError(kBadArchive).
    void ExtractTo(int folderFd) const;

  private:
    void CheckEntries();
    std::string ReadEntry(std::uint64_t index, std::uint64_t limit) const;
    void ExtractFile(std::uint64_t index, int folderFd, std::string_view name) const;
    [[noreturn]] void Fail(const std::string& why) const;

    std::string path_;
    ZipArchive zip_;
    PluginManifest manifest_;
};

// Gives back why an entry name cannot be unpacked (absolute, "..", ".",
// empty parts, backslashes, control characters), or an empty text when it can.
std::string EntryNameProblem(std::string_view name);

}  // namespace toolkit
