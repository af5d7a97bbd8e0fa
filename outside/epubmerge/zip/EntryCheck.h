#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZipDirectory.h"

namespace epubmerge {

// A damaged entry found while the joined book was written.
struct EntryDamage {
    std::string book;
    std::string entry;
    std::string reason;
};

// Reads an entry's stored bytes back and checks them against what the
// directory says: its sizes and its CRC, and, for deflated data, that it
// inflates cleanly to exactly its size (a compression bomb whose header
// claims 4 KB is stopped one byte past them). Gives back why they disagree,
// or "" when they agree. Its buffers are kept between entries.
class StoredDataCheck {
  public:
    StoredDataCheck();
    ~StoredDataCheck();
    StoredDataCheck(const StoredDataCheck&) = delete;
    StoredDataCheck& operator=(const StoredDataCheck&) = delete;

    // The stored bytes are read from fd at dataOffset.
    std::string Check(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);
    // The stored bytes are in memory at `data`.
    std::string Check(const std::uint8_t* data, const RawZipEntry& entry);

  private:
    // Gives back `length` bytes of fd from `offset`, read into `into` (or
    // where they lie in memory); nothing on a failed read.
    const std::uint8_t* Bytes(int fd, std::uint64_t offset, std::size_t length, std::uint8_t* into);
    std::string CheckStored(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);
    std::string CheckDeflated(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);
    std::string CheckDeflatedWhole(int fd, std::uint64_t dataOffset, const RawZipEntry& entry);

    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::unique_ptr<std::uint8_t[]> in_, out_;
    const std::uint8_t* memory_ = nullptr;  // the stored bytes, when in memory
};

}  // namespace epubmerge
