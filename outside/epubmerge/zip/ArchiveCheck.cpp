/*
 * Checks a freshly written ZIP by reading it back. CheckWrittenArchive rereads the central
 * directory and compares it entry by entry with what the writer meant to write. CheckLocalHeader
 * then rereads each local header with its name and extra field and gives back where that entry's
 * data ends. Entries are checked in the given order, and each local header must start at or after
 * the end of the previous entry's data. The first disagreement is returned, prefixed with the
 * 1-based entry number; "" means everything matched.
 */
#include "ArchiveCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "Handles.h"
#include "ZipFormat.h"

namespace epubmerge {
namespace {

// The local header of `want`, read back; "" when it agrees, else why not.
// Gives back in dataEnd where the entry's data ends.
std::string CheckLocalHeader(int fd, std::uint64_t fileSize, const RawZipEntry& want,
                             std::vector<std::uint8_t>& buffer, std::uint64_t& dataEnd) {
    std::uint8_t h[kLocalFileHeaderSize];
    // The offset is tested first so that fileSize - localHeaderOffset cannot wrap below zero.
    if (want.localHeaderOffset > fileSize ||
        fileSize - want.localHeaderOffset < kLocalFileHeaderSize ||
        !PreadAll(fd, h, kLocalFileHeaderSize, want.localHeaderOffset) ||
        Get32(h) != kLocalFileHeaderSignature)
        return "no local header where the directory puts it";
    const std::size_t nameLength = Get16(h + kLocalHeaderNameLengthOffset),
                      extraLength = Get16(h + kLocalHeaderExtraLengthOffset);
    const std::uint64_t dataOffset =
        want.localHeaderOffset + kLocalFileHeaderSize + nameLength + extraLength;
    // A local header whose name and extra field end past the file is refused before anything is
    // read from there.
    if (dataOffset > fileSize) return "its local header runs past the end of the archive";
    // The buffer, reused for every entry, holds the name followed by the extra field.
    buffer.resize(nameLength + extraLength);
    if (!PreadAll(fd, buffer.data(), buffer.size(), want.localHeaderOffset + kLocalFileHeaderSize))
        return "its local header cannot be read";
    if (nameLength != want.name.size() ||
        want.name.compare(0, nameLength, reinterpret_cast<const char*>(buffer.data()),
                          nameLength) != 0)
        return "its local header holds another name";
    if (Get16(h + kLocalHeaderMethodOffset) != want.method)
        return "its local header holds another method";
    // Sizes left to a data descriptor would make the header's sizes unusable for the comparison
    // below.
    if (Get16(h + kLocalHeaderFlagsOffset) & kFlagDataDescriptor)
        return "its local header leaves its sizes to a data descriptor";
    std::uint64_t compressedSize = Get32(h + kLocalHeaderCompressedSizeOffset),
                  size = Get32(h + kLocalHeaderSizeOffset);
    // Either 32-bit field holding the marker means both real sizes must come from the Zip64 extra
    // field.
    if (size == kZip64Marker32 || compressedSize == kZip64Marker32) {
        bool found = false;
        // Extra fields start after the name; each is an id and a length followed by that many
        // bytes, and a field running past the buffer ends the walk.
        for (std::size_t x = nameLength; x + kExtraFieldHeaderSize <= buffer.size();) {
            const std::uint16_t id = Get16(&buffer[x]),
                                len = Get16(&buffer[x + kExtraFieldLengthOffset]);
            const std::size_t value = x + kExtraFieldHeaderSize;
            if (value + len > buffer.size()) break;
            if (id == kZip64ExtraFieldId && len >= kZip64LocalSizesLength) {
                size = Get64(&buffer[value]);
                compressedSize = Get64(&buffer[value + kZip64ValueSize]);
                found = true;
            }
            x = value + len;
        }
        if (!found) return "its local header lacks the Zip64 sizes it announces";
    }
    if (Get32(h + kLocalHeaderCrcOffset) != want.crc || size != want.size ||
        compressedSize != want.compressedSize)
        return "its local header holds other sizes or another CRC";
    // dataOffset <= fileSize was checked above, so this subtraction cannot wrap; with fileSize
    // 1000, dataOffset 900 and compressedSize 150, 150 > 100 fails.
    if (compressedSize > fileSize - dataOffset) return "its data runs past the end of the archive";
    dataEnd = dataOffset + compressedSize;
    return {};
}

}  // namespace

std::string CheckWrittenArchive(int fd, const std::vector<RawZipEntry>& expected) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "the archive cannot be read back";
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    const auto found = ReadRawZipDirectory(fd, std::numeric_limits<std::uint64_t>::max());
    if (!found) return "its central directory cannot be read back";
    // Matching counts first guarantees that index i exists in both lists below.
    if (found->size() != expected.size())
        return "its central directory holds " + std::to_string(found->size()) +
               " entries instead of " + std::to_string(expected.size());
    std::vector<std::uint8_t> buffer;
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RawZipEntry& want = expected[i];
        const RawZipEntry& got = (*found)[i];
        const std::string where = "entry " + std::to_string(i + 1) + ": ";
        // A name length of zero or beyond kMaxNameLength is refused before any comparison.
        if (want.name.empty() || want.name.size() > kMaxNameLength)
            return where + "a name of " + std::to_string(want.name.size()) +
                   " bytes does not fit the format";
        if (got.name != want.name) return where + "the central directory holds another name";
        if (got.method != want.method || got.crc != want.crc ||
            got.compressedSize != want.compressedSize || got.size != want.size ||
            got.localHeaderOffset != want.localHeaderOffset)
            return where + "the central directory holds other values than were written";
        // Entries must rise through the file: if entry 1's data ends at 500, a header for entry 2
        // at 480 is refused.
        if (want.localHeaderOffset < previousEnd) return where + "it overlaps the entry before it";
        std::uint64_t dataEnd = 0;
        std::string problem = CheckLocalHeader(fd, fileSize, want, buffer, dataEnd);
        if (!problem.empty()) return where + problem;
        // Only a header that passed sets previousEnd, so each comparison uses a data end that was
        // read back and bounds-checked.
        previousEnd = dataEnd;
    }
    return {};
}

}  // namespace epubmerge
