#include "ZipDirectory.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Handles.h"
#include "ZipFormat.h"

namespace epubmerge {
namespace {

// Where the central directory lies, as the end records say.
struct DirectoryPlace {
    std::uint64_t count = 0;      // entries in all
    std::uint64_t size = 0;       // bytes of the directory
    std::uint64_t offset = 0;     // where it begins
    std::uint64_t endRecord = 0;  // where the end of central directory record begins
};

// Finds the end of central directory record in the file's last bytes: the
// last signature whose record and comment fit before the end.
std::optional<DirectoryPlace> ReadEndRecord(int fd, std::uint64_t fileSize) {
    const std::uint64_t tailSize =
        std::min<std::uint64_t>(fileSize, kEndOfCentralDirectorySize + kMaxCommentLength);
    std::vector<std::uint8_t> tail(tailSize);
    if (!PreadAll(fd, tail.data(), tail.size(), fileSize - tailSize)) return std::nullopt;
    for (std::size_t i = tail.size() - kEndOfCentralDirectorySize + 1; i-- > 0;) {
        const std::uint8_t* end = &tail[i];
        if (Get32(end) != kEndOfCentralDirectorySignature ||
            i + kEndOfCentralDirectorySize + Get16(end + kEndCommentLengthOffset) > tail.size())
            continue;
        DirectoryPlace place;
        place.count = Get16(end + kEndEntryCountOffset);
        place.size = Get32(end + kEndDirectorySizeOffset);
        place.offset = Get32(end + kEndDirectoryOffsetOffset);
        place.endRecord = fileSize - tailSize + i;
        return place;
    }
    return std::nullopt;
}

// Takes the count, size and offset from the Zip64 end record, found through
// the locator just before the end record; false when either is missing.
bool ReadZip64EndRecord(int fd, std::uint64_t fileSize, DirectoryPlace& place) {
    std::uint8_t locator[kZip64EndOfCentralDirectoryLocatorSize],
        record[kZip64EndOfCentralDirectorySize];
    if (place.endRecord < sizeof locator ||
        !PreadAll(fd, locator, sizeof locator, place.endRecord - sizeof locator) ||
        Get32(locator) != kZip64EndOfCentralDirectoryLocatorSignature)
        return false;
    const std::uint64_t at = Get64(locator + kZip64LocatorRecordOffsetOffset);
    if (at + sizeof record > fileSize || !PreadAll(fd, record, sizeof record, at) ||
        Get32(record) != kZip64EndOfCentralDirectorySignature)
        return false;
    place.count = Get64(record + kZip64EndEntryCountOffset);
    place.size = Get64(record + kZip64EndDirectorySizeOffset);
    place.offset = Get64(record + kZip64EndDirectoryOffsetOffset);
    return true;
}

// Zip64 extra field: only the fields whose 32-bit slot is full, in this order.
void ReadZip64Extra(const std::uint8_t* extra, std::size_t length, RawZipEntry& e) {
    for (std::size_t x = 0; x + kExtraFieldHeaderSize <= length;) {
        const std::uint16_t id = Get16(extra + x), len = Get16(extra + x + kExtraFieldLengthOffset);
        std::size_t v = x + kExtraFieldHeaderSize;
        const std::size_t end = v + len;
        if (end > length) break;
        if (id == kZip64ExtraFieldId) {
            if (e.size == kZip64Marker32 && v + kZip64ValueSize <= end)
                e.size = Get64(extra + v), v += kZip64ValueSize;
            if (e.compressedSize == kZip64Marker32 && v + kZip64ValueSize <= end)
                e.compressedSize = Get64(extra + v), v += kZip64ValueSize;
            if (e.localHeaderOffset == kZip64Marker32 && v + kZip64ValueSize <= end)
                e.localHeaderOffset = Get64(extra + v), v += kZip64ValueSize;
        }
        x = end;
    }
}

// Reads the central directory's records; nothing when one runs past its end.
std::optional<std::vector<RawZipEntry>> ParseCentralDirectory(
    const std::vector<std::uint8_t>& dir) {
    std::vector<RawZipEntry> entries;
    std::size_t p = 0;
    constexpr std::size_t kFixed = kCentralDirectoryHeaderSize;
    while (p + kFixed <= dir.size() && Get32(&dir[p]) == kCentralDirectoryHeaderSignature) {
        const std::uint8_t* h = &dir[p];
        RawZipEntry e;
        e.flags = Get16(h + kCentralFlagsOffset);
        e.method = Get16(h + kCentralMethodOffset);
        e.dosTime = Get16(h + kCentralTimeOffset);
        e.dosDate = Get16(h + kCentralDateOffset);
        e.crc = Get32(h + kCentralCrcOffset);
        e.compressedSize = Get32(h + kCentralCompressedSizeOffset);
        e.size = Get32(h + kCentralSizeOffset);
        e.localHeaderOffset = Get32(h + kCentralLocalHeaderOffsetOffset);
        e.externalAttributes = Get32(h + kCentralExternalAttributesOffset);
        const std::size_t nameLength = Get16(h + kCentralNameLengthOffset),
                          extraLength = Get16(h + kCentralExtraLengthOffset),
                          commentLength = Get16(h + kCentralCommentLengthOffset);
        if (p + kFixed + nameLength + extraLength + commentLength > dir.size()) return std::nullopt;
        e.name.assign(reinterpret_cast<const char*>(h + kFixed), nameLength);
        ReadZip64Extra(h + kFixed + nameLength, extraLength, e);
        entries.push_back(std::move(e));
        p += kFixed + nameLength + extraLength + commentLength;
    }
    return entries;
}

// Two entries sharing one local header both end where it begins; the last
// ends where the directory (or the end record, if earlier) begins.
void SetNextRecords(std::vector<RawZipEntry>& entries, std::uint64_t last) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
    });
    for (std::size_t i = 0; i < order.size(); ++i)
        entries[order[i]].nextRecord =
            i + 1 < order.size() ? entries[order[i + 1]].localHeaderOffset : last;
}

}  // namespace

std::optional<std::vector<RawZipEntry>> ReadRawZipDirectory(int fd, std::uint64_t maxDirectory) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndOfCentralDirectorySize))
        return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    auto place = ReadEndRecord(fd, fileSize);
    if (!place) return std::nullopt;
    if ((place->count == kZip64Marker16 || place->size == kZip64Marker32 ||
         place->offset == kZip64Marker32) &&
        !ReadZip64EndRecord(fd, fileSize, *place))
        return std::nullopt;
    if (place->size > maxDirectory || place->offset > fileSize ||
        place->size > fileSize - place->offset)
        return std::nullopt;
    std::vector<std::uint8_t> dir(place->size);
    if (!PreadAll(fd, dir.data(), dir.size(), place->offset)) return std::nullopt;
    auto entries = ParseCentralDirectory(dir);
    if (!entries || entries->size() != place->count) return std::nullopt;
    SetNextRecords(*entries, std::min(place->offset, place->endRecord));
    return entries;
}

std::optional<std::uint64_t> LocateEntryData(int fd, std::uint64_t inputSize, const RawZipEntry& e,
                                             std::vector<std::uint8_t>& scratch,
                                             std::string& problem) {
    if (e.localHeaderOffset >= inputSize ||
        inputSize - e.localHeaderOffset < kLocalFileHeaderSize) {
        problem = "its local header lies outside the file";
        return std::nullopt;
    }
    // The local header is read with a generous guess at its variable part,
    // on its own, so that a small entry's data can then be read straight to
    // where it goes.
    const std::uint64_t want = std::min<std::uint64_t>(inputSize - e.localHeaderOffset,
                                                       kLocalFileHeaderSize + e.name.size() + 512);
    if (scratch.size() < want) scratch.resize(want);
    if (!PreadAll(fd, scratch.data(), static_cast<std::size_t>(want), e.localHeaderOffset) ||
        Get32(scratch.data()) != kLocalFileHeaderSignature) {
        problem = "no local header where its directory entry puts it";
        return std::nullopt;
    }
    const std::size_t localName = Get16(&scratch[kLocalHeaderNameLengthOffset]);
    if (localName != e.name.size() || kLocalFileHeaderSize + localName > want ||
        std::memcmp(&scratch[kLocalFileHeaderSize], e.name.data(), localName) != 0) {
        problem = "its local header names another entry";
        return std::nullopt;
    }
    const std::uint64_t headerLength =
        kLocalFileHeaderSize + localName + Get16(&scratch[kLocalHeaderExtraLengthOffset]);
    const std::uint64_t dataOffset = e.localHeaderOffset + headerLength;
    if (dataOffset > inputSize || e.compressedSize > inputSize - dataOffset) {
        problem = "its data runs past the end of the file";
        return std::nullopt;
    }
    if (dataOffset + e.compressedSize > e.nextRecord) {
        problem = "its data runs into the next entry";
        return std::nullopt;
    }
    return dataOffset;
}

bool ReadWholeEntry(int fd, std::uint64_t inputSize, const RawZipEntry& e, std::string& out,
                    std::string& problem) {
    std::vector<std::uint8_t> scratch;
    const auto dataOffset = LocateEntryData(fd, inputSize, e, scratch, problem);
    if (!dataOffset) return false;
    if (e.method != kMethodStore && e.method != kMethodDeflate) {
        problem = "compressed with method " + std::to_string(e.method);
        return false;
    }
    out.resize(static_cast<std::size_t>(e.size));
    if (e.method == kMethodStore) {
        if (e.compressedSize != e.size) {
            problem = "stored uncompressed, yet its sizes differ";
            return false;
        }
        if (!PreadAll(fd, out.data(), out.size(), *dataOffset)) {
            problem = "its data cannot be read";
            return false;
        }
    } else {
        // Deflate grows nothing by more than a few bytes per 64 KB stored
        // block: a larger claim would only make us read a hostile book whole.
        if (e.compressedSize > e.size + e.size / 16 + 1024) {
            problem = "its compressed size is larger than deflate ever makes it";
            return false;
        }
        scratch.resize(static_cast<std::size_t>(e.compressedSize));
        if (!PreadAll(fd, scratch.data(), scratch.size(), *dataOffset)) {
            problem = "its data cannot be read";
            return false;
        }
        // libdeflate inflates a whole entry in about half the time of zlib
        // (the same measurement as for the checks of copied entries).
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        if (!inflater) {
            problem = "out of memory";
            return false;
        }
        std::size_t consumed = 0, produced = 0;
        const libdeflate_result rc = libdeflate_deflate_decompress_ex(
            inflater, scratch.data(), scratch.size(), out.data(), out.size(), &consumed, &produced);
        libdeflate_free_decompressor(inflater);
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
            problem = "it inflates to more than the " + std::to_string(e.size) +
                      " bytes its header declares";
            return false;
        }
        if (rc != LIBDEFLATE_SUCCESS || consumed != scratch.size() || produced != out.size()) {
            problem = "its compressed data is damaged";
            return false;
        }
    }
    if (libdeflate_crc32(0, out.data(), out.size()) != e.crc) {
        problem = "its data does not match its CRC";
        return false;
    }
    return true;
}

}  // namespace epubmerge
