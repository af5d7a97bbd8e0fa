#pragma once

#include <cstddef>
#include <cstdint>

namespace epubmerge {

// The numbers of the ZIP format (PKWARE's APPNOTE.TXT) that the engine reads
// and writes itself, named as a ZIP library names them. All fields are
// little-endian.

// Reads a little-endian field of a record.
inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t Get64(const std::uint8_t* p) {
    return Get32(p) | (std::uint64_t(Get32(p + 4)) << 32);
}

// Record signatures.
inline constexpr std::uint32_t kLocalFileHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralDirectoryHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralDirectorySignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndOfCentralDirectorySignature = 0x06064b50;
inline constexpr std::uint32_t kZip64EndOfCentralDirectoryLocatorSignature = 0x07064b50;

// Fixed sizes of the records, before their variable parts (name, extra field, comment).
inline constexpr std::size_t kLocalFileHeaderSize = 30;
inline constexpr std::size_t kCentralDirectoryHeaderSize = 46;
inline constexpr std::size_t kEndOfCentralDirectorySize = 22;
inline constexpr std::size_t kZip64EndOfCentralDirectorySize = 56;
inline constexpr std::size_t kZip64EndOfCentralDirectoryLocatorSize = 20;
// The Zip64 end record's own "size of the record" counts what follows that field.
inline constexpr std::uint64_t kZip64EndOfCentralDirectoryRecordLength =
    kZip64EndOfCentralDirectorySize - 12;
// The archive comment after the end record is at most this long.
inline constexpr std::size_t kMaxCommentLength = 0xffff;
// An entry name is at most this long: its length is a 16-bit field.
inline constexpr std::size_t kMaxNameLength = 0xffff;

// Field offsets inside a local file header.
inline constexpr std::size_t kLocalHeaderFlagsOffset = 6;
inline constexpr std::size_t kLocalHeaderMethodOffset = 8;
inline constexpr std::size_t kLocalHeaderCrcOffset = 14;  // CRC, then both sizes
inline constexpr std::size_t kLocalHeaderCompressedSizeOffset = 18;
inline constexpr std::size_t kLocalHeaderSizeOffset = 22;
inline constexpr std::size_t kLocalHeaderNameLengthOffset = 26;
inline constexpr std::size_t kLocalHeaderExtraLengthOffset = 28;

// Field offsets inside a central directory header.
inline constexpr std::size_t kCentralFlagsOffset = 8;
inline constexpr std::size_t kCentralMethodOffset = 10;
inline constexpr std::size_t kCentralTimeOffset = 12;
inline constexpr std::size_t kCentralDateOffset = 14;
inline constexpr std::size_t kCentralCrcOffset = 16;
inline constexpr std::size_t kCentralCompressedSizeOffset = 20;
inline constexpr std::size_t kCentralSizeOffset = 24;
inline constexpr std::size_t kCentralNameLengthOffset = 28;
inline constexpr std::size_t kCentralExtraLengthOffset = 30;
inline constexpr std::size_t kCentralCommentLengthOffset = 32;
inline constexpr std::size_t kCentralExternalAttributesOffset = 38;
inline constexpr std::size_t kCentralLocalHeaderOffsetOffset = 42;

// Field offsets inside the end of central directory record.
inline constexpr std::size_t kEndEntryCountOffset = 10;  // entries in all
inline constexpr std::size_t kEndDirectorySizeOffset = 12;
inline constexpr std::size_t kEndDirectoryOffsetOffset = 16;
inline constexpr std::size_t kEndCommentLengthOffset = 20;

// Field offsets inside the Zip64 end record and its locator.
inline constexpr std::size_t kZip64EndEntryCountOffset = 32;  // entries in all
inline constexpr std::size_t kZip64EndDirectorySizeOffset = 40;
inline constexpr std::size_t kZip64EndDirectoryOffsetOffset = 48;
inline constexpr std::size_t kZip64LocatorRecordOffsetOffset = 8;

// Versions "needed to extract" and "made by".
inline constexpr std::uint16_t kVersionNeededDefault = 20;  // 2.0: deflate
inline constexpr std::uint16_t kVersionNeededZip64 = 45;    // 4.5: Zip64 fields
inline constexpr std::uint16_t kVersionMadeByUnix = (3 << 8) | kVersionNeededZip64;

// General purpose bit flags.
inline constexpr std::uint16_t kFlagDeflateLevel = 0x0006;    // bits 1-2: deflate's level hint
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // bit 3: sizes after the data
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;            // bit 11: name is UTF-8

// Compression methods EPUB allows.
inline constexpr std::uint16_t kMethodStore = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// A 16- or 32-bit field holding all ones says "the value is in the Zip64 record".
inline constexpr std::uint16_t kZip64Marker16 = 0xffff;
inline constexpr std::uint32_t kZip64Marker32 = 0xffffffffu;
// Header id of the Zip64 extended information extra field.
inline constexpr std::uint16_t kZip64ExtraFieldId = 0x0001;
// Every extra field starts with its id and its length, two bytes each.
inline constexpr std::size_t kExtraFieldHeaderSize = 4;
inline constexpr std::size_t kExtraFieldLengthOffset = 2;
// Each value of the Zip64 field (a size or an offset) takes 8 bytes.
inline constexpr std::size_t kZip64ValueSize = 8;
// A local header's Zip64 field holds both sizes (size first), 8 bytes each.
inline constexpr std::uint16_t kZip64LocalSizesLength = 16;

// External attributes made on Unix: a regular file, rw-r--r--.
inline constexpr std::uint32_t kUnixRegularFileAttributes = 0100644u << 16;

}  // namespace epubmerge
