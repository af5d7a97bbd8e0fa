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

constexpr std::uint32_t kMax32 = 0xffffffffu;

// The local header of `want`, read back; "" when it agrees, else why not.
// Gives back in dataEnd where the entry's data ends.
std::string CheckLocalHeader(int fd, std::uint64_t fileSize, const RawZipEntry& want,
                             std::vector<std::uint8_t>& buffer, std::uint64_t& dataEnd) {
    std::uint8_t h[30];
    if (want.localHeaderOffset > fileSize || fileSize - want.localHeaderOffset < 30 ||
        !PreadAll(fd, h, 30, want.localHeaderOffset) || Get32(h) != 0x04034b50)
        return "no local header where the directory puts it";
    const std::size_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
    const std::uint64_t dataOffset = want.localHeaderOffset + 30 + nameLength + extraLength;
    if (dataOffset > fileSize) return "its local header runs past the end of the archive";
    buffer.resize(nameLength + extraLength);
    if (!PreadAll(fd, buffer.data(), buffer.size(), want.localHeaderOffset + 30))
        return "its local header cannot be read";
    if (nameLength != want.name.size() ||
        want.name.compare(0, nameLength, reinterpret_cast<const char*>(buffer.data()),
                          nameLength) != 0)
        return "its local header holds another name";
    if (Get16(h + 8) != want.method) return "its local header holds another method";
    if (Get16(h + 6) & 0x0008) return "its local header leaves its sizes to a data descriptor";
    std::uint64_t compressedSize = Get32(h + 18), size = Get32(h + 22);
    if (size == kMax32 || compressedSize == kMax32) {
        bool found = false;
        for (std::size_t x = nameLength; x + 4 <= buffer.size();) {
            const std::uint16_t id = Get16(&buffer[x]), len = Get16(&buffer[x + 2]);
            if (x + 4 + len > buffer.size()) break;
            if (id == 0x0001 && len >= 16) {
                size = Get64(&buffer[x + 4]);
                compressedSize = Get64(&buffer[x + 12]);
                found = true;
            }
            x += 4 + len;
        }
        if (!found) return "its local header lacks the Zip64 sizes it announces";
    }
    if (Get32(h + 14) != want.crc || size != want.size || compressedSize != want.compressedSize)
        return "its local header holds other sizes or another CRC";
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
    if (found->size() != expected.size())
        return "its central directory holds " + std::to_string(found->size()) +
               " entries instead of " + std::to_string(expected.size());
    std::vector<std::uint8_t> buffer;
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RawZipEntry& want = expected[i];
        const RawZipEntry& got = (*found)[i];
        const std::string where = "entry " + std::to_string(i + 1) + ": ";
        if (want.name.empty() || want.name.size() > 0xffff)
            return where + "a name of " + std::to_string(want.name.size()) +
                   " bytes does not fit the format";
        if (got.name != want.name) return where + "the central directory holds another name";
        if (got.method != want.method || got.crc != want.crc ||
            got.compressedSize != want.compressedSize || got.size != want.size ||
            got.localHeaderOffset != want.localHeaderOffset)
            return where + "the central directory holds other values than were written";
        if (want.localHeaderOffset < previousEnd) return where + "it overlaps the entry before it";
        std::uint64_t dataEnd = 0;
        std::string problem = CheckLocalHeader(fd, fileSize, want, buffer, dataEnd);
        if (!problem.empty()) return where + problem;
        previousEnd = dataEnd;
    }
    return {};
}

}  // namespace epubmerge
