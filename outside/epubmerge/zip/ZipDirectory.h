#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace epubmerge {

// Where one entry's stored bytes lie in its archive, read from the central
// directory and the local header. A raw copy needs nothing else.
struct RawZipEntry {
    std::string name;  // as stored, undecoded
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeaderOffset = 0;
    // The host's file attributes (Unix mode in the high half), kept so that a
    // book split from a joined one gives its entries back as they were.
    std::uint32_t externalAttributes = 0;
    // Where the next record of the archive begins (the next local header in
    // file order, else the central directory): the entry's data must end
    // before it. Entries whose data overlap (a bomb's trick) give themselves
    // away here.
    std::uint64_t nextRecord = 0;
};

// Gives back the entries of the ZIP archive open on fd, in central directory
// order (libzip's index order), or nothing when the directory cannot be read.
// Local headers are read only when the entry is copied: one read then brings
// the header and a small entry's bytes together.
// A central directory larger than maxDirectory is not read: for a book's it
// would be hostile (libzip reads the book anyway).
std::optional<std::vector<RawZipEntry>> ReadRawZipDirectory(int fd,
                                                            std::uint64_t maxDirectory = 16u << 20);

// Gives back where the entry's stored bytes begin in the archive open on fd
// (inputSize bytes long), after checking its local header against its
// directory entry and its data against the file's end and the next record;
// nothing, with `problem` saying why, when they disagree. `scratch` is a
// buffer kept between calls.
std::optional<std::uint64_t> LocateEntryData(int fd, std::uint64_t inputSize,
                                             const RawZipEntry& entry,
                                             std::vector<std::uint8_t>& scratch,
                                             std::string& problem);

// Reads an entry whole and checks it against its sizes and CRC; false, with
// `problem` saying why, when it cannot be read or does not match. Only for
// entries whose size the caller has bounded: the whole entry is in memory.
bool ReadWholeEntry(int fd, std::uint64_t inputSize, const RawZipEntry& entry, std::string& out,
                    std::string& problem);

}  // namespace epubmerge
