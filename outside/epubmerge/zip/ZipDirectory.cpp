#include "ZipDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Handles.h"
#include "ZipFormat.h"

namespace epubmerge {
std::optional<std::vector<RawZipEntry>> ReadRawZipDirectory(int fd, std::uint64_t maxDirectory) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndOfCentralDirectorySize))
        return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t tailSize =
        std::min<std::uint64_t>(fileSize, kEndOfCentralDirectorySize + kMaxCommentLength);
    std::vector<std::uint8_t> tail(tailSize);
    if (!PreadAll(fd, tail.data(), tail.size(), fileSize - tailSize)) return std::nullopt;
    std::size_t eocd = std::string::npos;
    for (std::size_t i = tail.size() - kEndOfCentralDirectorySize + 1; i-- > 0;) {
        if (Get32(&tail[i]) == kEndOfCentralDirectorySignature &&
            i + kEndOfCentralDirectorySize + Get16(&tail[i + 20]) <= tail.size()) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return std::nullopt;
    std::uint64_t count = Get16(&tail[eocd + 10]);
    std::uint64_t dirSize = Get32(&tail[eocd + 12]);
    std::uint64_t dirOffset = Get32(&tail[eocd + 16]);
    const std::uint64_t eocdAt = fileSize - tailSize + eocd;
    if (count == kZip64Marker16 || dirSize == kZip64Marker32 || dirOffset == kZip64Marker32) {
        std::uint8_t locator[kZip64EndOfCentralDirectoryLocatorSize],
            record[kZip64EndOfCentralDirectorySize];
        if (eocdAt < sizeof locator ||
            !PreadAll(fd, locator, sizeof locator, eocdAt - sizeof locator) ||
            Get32(locator) != kZip64EndOfCentralDirectoryLocatorSignature)
            return std::nullopt;
        const std::uint64_t at = Get64(locator + 8);
        if (at + sizeof record > fileSize || !PreadAll(fd, record, sizeof record, at) ||
            Get32(record) != kZip64EndOfCentralDirectorySignature)
            return std::nullopt;
        count = Get64(record + 32);
        dirSize = Get64(record + 40);
        dirOffset = Get64(record + 48);
    }
    if (dirSize > maxDirectory || dirOffset > fileSize || dirSize > fileSize - dirOffset)
        return std::nullopt;
    std::vector<std::uint8_t> dir(dirSize);
    if (!PreadAll(fd, dir.data(), dir.size(), dirOffset)) return std::nullopt;

    std::vector<RawZipEntry> entries;
    std::size_t p = 0;
    constexpr std::size_t kFixed = kCentralDirectoryHeaderSize;
    while (p + kFixed <= dir.size() && Get32(&dir[p]) == kCentralDirectoryHeaderSignature) {
        RawZipEntry e;
        e.flags = Get16(&dir[p + 8]);
        e.method = Get16(&dir[p + 10]);
        e.dosTime = Get16(&dir[p + 12]);
        e.dosDate = Get16(&dir[p + 14]);
        e.crc = Get32(&dir[p + 16]);
        e.compressedSize = Get32(&dir[p + 20]);
        e.size = Get32(&dir[p + 24]);
        const std::size_t nameLength = Get16(&dir[p + 28]), extraLength = Get16(&dir[p + 30]),
                          commentLength = Get16(&dir[p + 32]);
        e.externalAttributes = Get32(&dir[p + 38]);
        std::uint64_t localOffset = Get32(&dir[p + 42]);
        if (p + kFixed + nameLength + extraLength + commentLength > dir.size()) return std::nullopt;
        e.name.assign(reinterpret_cast<const char*>(&dir[p + kFixed]), nameLength);
        // Zip64 extra field: only the fields whose 32-bit slot is full, in this order.
        const std::size_t extraEnd = p + kFixed + nameLength + extraLength;
        for (std::size_t x = p + kFixed + nameLength; x + 4 <= extraEnd;) {
            const std::uint16_t id = Get16(&dir[x]), len = Get16(&dir[x + 2]);
            std::size_t v = x + 4;
            const std::size_t end = v + len;
            if (end > extraEnd) break;
            if (id == kZip64ExtraFieldId) {
                if (e.size == kZip64Marker32 && v + 8 <= end) e.size = Get64(&dir[v]), v += 8;
                if (e.compressedSize == kZip64Marker32 && v + 8 <= end)
                    e.compressedSize = Get64(&dir[v]), v += 8;
                if (localOffset == kZip64Marker32 && v + 8 <= end)
                    localOffset = Get64(&dir[v]), v += 8;
            }
            x = end;
        }
        e.localHeaderOffset = localOffset;
        entries.push_back(std::move(e));
        p += kFixed + nameLength + extraLength + commentLength;
    }
    if (entries.size() != count) return std::nullopt;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
    });
    // Two entries sharing one local header both end where it begins.
    for (std::size_t i = 0; i < order.size(); ++i)
        entries[order[i]].nextRecord = i + 1 < order.size()
                                           ? entries[order[i + 1]].localHeaderOffset
                                           : std::min(dirOffset, eocdAt);
    return entries;
}

std::optional<std::uint64_t> LocateEntryData(int fd, std::uint64_t inputSize,
                                             const RawZipEntry& e,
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
