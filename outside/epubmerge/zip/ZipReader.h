#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Handles.h"

namespace epubmerge {

// A book's archive opened read-only. Inputs are never written: libzip only
// ever reads them, and closing discards rather than saves.
class ZipReader {
  public:
    // Opens the archive at path; throws MergeError (Unreadable, NotAZip) naming `book`.
    ZipReader(const std::string& path, const std::string& book);

    zip_t* Handle() const { return archive_.get(); }
    // Gives back the index of the entry with exactly this name, if there is one.
    std::optional<std::uint64_t> Locate(const std::string& name) const;
    // Gives back the whole decompressed content of an entry; throws TooLarge when
    // it would exceed `limit` bytes (whatever its header claims) and DamagedEntry
    // when it cannot be read.
    std::string Read(std::uint64_t index, std::uint64_t limit) const;
    // Same, by name; nothing when there is no such entry.
    std::optional<std::string> Read(const std::string& name, std::uint64_t limit) const;

  private:
    ZipArchive archive_;
    std::string book_;
};

}  // namespace epubmerge
