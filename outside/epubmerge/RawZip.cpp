/*
 * Reads the central directory of an existing zip and writes a new zip through ZipWriter, using
 * POSIX file calls and zlib. ReadRawZipDirectory turns an input's directory into RawZipEntry
 * records, each bounded by nextRecord, which AddRaw uses to copy an entry's compressed bytes
 * unchanged. AddBuffer deflates in-memory content, and AddStream deflates pulled data and patches
 * its header afterwards. Writes pass through a 1 MiB buffer, with offset_ counting bytes written
 * plus bytes still buffered, and each entry added keeps a Central record. Finish comes last: it
 * writes the central directory and end records from those records and flushes.
 */
#include "RawZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Handles.h"
#include "ZipFormat.h"

namespace epubmerge {
namespace {

// Little-endian, as zip stores its integers: Put16 of 0x1234 appends 0x34 then 0x12. Put32 and
// Put64 build on it, low half first.
void Put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, static_cast<std::uint16_t>(v & 0xffff));
    Put16(s, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& s, std::uint64_t v) {
    Put32(s, static_cast<std::uint32_t>(v & 0xffffffffu));
    Put32(s, static_cast<std::uint32_t>(v >> 32));
}

// The format's 16-bit name length.
constexpr std::size_t kMaxName = 0xffff;

}  // namespace

// Returns nullopt for a file shorter than an end record, a missing or unreadable end record, a
// directory larger than maxDirectory or lying outside the file, or an entry count that does not
// match the records found.
std::optional<std::vector<RawZipEntry>> ReadRawZipDirectory(int fd, std::uint64_t maxDirectory) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndOfCentralDirectorySize))
        return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    // The end record lies within the last kEndOfCentralDirectorySize bytes plus a comment of at
    // most kMaxCommentLength, so only that tail is read.
    const std::uint64_t tailSize =
        std::min<std::uint64_t>(fileSize, kEndOfCentralDirectorySize + kMaxCommentLength);
    std::vector<std::uint8_t> tail(tailSize);
    if (!PreadAll(fd, tail.data(), tail.size(), fileSize - tailSize)) return std::nullopt;
    std::size_t eocd = std::string::npos;
    // Scans backwards from the last place an end record can start, so the candidate nearest the
    // end wins. A candidate counts only if its comment length (offset 20) fits in what remains of
    // the tail, which rejects signature bytes met by chance in data.
    for (std::size_t i = tail.size() - kEndOfCentralDirectorySize + 1; i-- > 0;) {
        if (Get32(&tail[i]) == kEndOfCentralDirectorySignature &&
            i + kEndOfCentralDirectorySize + Get16(&tail[i + 20]) <= tail.size()) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return std::nullopt;
    // When a classic field holds its all-ones marker, the real value is in the Zip64 end record.
    std::uint64_t count = Get16(&tail[eocd + 10]);
    std::uint64_t dirSize = Get32(&tail[eocd + 12]);
    std::uint64_t dirOffset = Get32(&tail[eocd + 16]);
    const std::uint64_t eocdAt = fileSize - tailSize + eocd;
    if (count == kZip64Marker16 || dirSize == kZip64Marker32 || dirOffset == kZip64Marker32) {
        std::uint8_t locator[kZip64EndOfCentralDirectoryLocatorSize],
            record[kZip64EndOfCentralDirectorySize];
        // The Zip64 locator must sit right before the classic end record. Its field at offset 8
        // points to the Zip64 end record, whose 64-bit count, size and offset replace the classic
        // ones.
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
    // The directory is read whole into memory, so it must stay under maxDirectory and inside the
    // file; the subtraction form keeps the bound from wrapping.
    if (dirSize > maxDirectory || dirOffset > fileSize || dirSize > fileSize - dirOffset)
        return std::nullopt;
    std::vector<std::uint8_t> dir(dirSize);
    if (!PreadAll(fd, dir.data(), dir.size(), dirOffset)) return std::nullopt;

    std::vector<RawZipEntry> entries;
    std::size_t p = 0;
    constexpr std::size_t kFixed = kCentralDirectoryHeaderSize;
    // Parsing stops at the first record without the header signature or too short for the fixed
    // part. The count check below then rejects a directory that ended early.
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
        std::uint64_t localOffset = Get32(&dir[p + 42]);
        // Name, extra and comment must all fit in the directory before the name is copied.
        if (p + kFixed + nameLength + extraLength + commentLength > dir.size()) return std::nullopt;
        e.name.assign(reinterpret_cast<const char*>(&dir[p + kFixed]), nameLength);
        // Zip64 extra field: only the fields whose 32-bit slot is full, in this order.
        const std::size_t extraEnd = p + kFixed + nameLength + extraLength;
        for (std::size_t x = p + kFixed + nameLength; x + 4 <= extraEnd;) {
            const std::uint16_t id = Get16(&dir[x]), len = Get16(&dir[x + 2]);
            std::size_t v = x + 4;
            const std::size_t end = v + len;
            // A sub-field claiming more bytes than the extra area holds ends the scan, keeping the
            // 32-bit values already read.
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
    // Sorting by local header start makes each entry's nextRecord the start of the following one.
    // With headers at 0, 100 and 500 and the directory at 900, the bounds are 100, 500 and 900.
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

// Packs local time into DOS fields: hours in bits 11-15, minutes in 5-10, halved seconds in 0-4;
// the date packs tm_year less 80, month from 1, and day the same way. At 14:30:45 the time is
// (14<<11)|(30<<5)|22 = 29654.
void DosNow(std::uint16_t& dosTime, std::uint16_t& dosDate) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    dosTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dosDate =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Any byte at or above 0x80 marks the name as UTF-8 through kFlagUtf8; pure ASCII names get no
// flag.
std::uint16_t ZipWriter::NameFlags(const std::string& name) {
    for (unsigned char c : name)
        if (c >= 0x80) return kFlagUtf8;
    return 0;
}

// Size of the write buffer. A write that would overflow it flushes first, and a single write of
// this size or more bypasses it.
constexpr std::size_t kBufferSize = 1u << 20;
// Below this an entry travels with the headers in the write buffer; above it
// the kernel copies it (copy_file_range). Measured on the benchmark's books,
// one pread into the buffer beats a flush plus a copy_file_range per entry
// until entries pass a few hundred KB.
constexpr std::uint64_t kSmallEntry = 256u << 10;

// Written bytes are handed to the disk in pieces of this size while the join
// goes on. Left to the kernel, a few hundred MB stay dirty in memory until the
// fsync before the rename, and the whole join then waits for all of them.
constexpr std::uint64_t kWritebackStep = 8u << 20;

// Hands the disk everything written since writebackFrom_ once that reaches kWritebackStep (8 MiB);
// smaller amounts wait for a later call.
void ZipWriter::StartWriteback() {
    if (offset_ - writebackFrom_ < kWritebackStep) return;
    // Only starts the writing; the fsync before the rename still waits for it.
    // File systems without it lose nothing but the head start.
    sync_file_range(fd_, static_cast<off_t>(writebackFrom_),
                    static_cast<off_t>(offset_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = offset_;
}

// The buffer is left uninitialised; only bytes below used_ are ever written out.
ZipWriter::ZipWriter(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

// Writes straight to fd_, looping over short writes and retrying on EINTR. An error or a write of
// zero bytes returns false.
bool ZipWriter::WriteOut(const std::uint8_t* p, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// used_ is reset only after a complete write, so a failed flush leaves the buffer as it was.
bool ZipWriter::Flush() {
    if (!WriteOut(buffer_.get(), used_)) return false;
    used_ = 0;
    StartWriteback();
    return true;
}

// offset_ grows before the bytes reach the file, so it names where the next byte lands in the
// output. Example: with 900 KiB buffered, a 200 KiB write flushes first and then goes into the
// buffer; a write of 1 MiB or more goes straight to the file.
bool ZipWriter::WriteAll(const void* data, std::size_t length) {
    if (used_ + length > kBufferSize && !Flush()) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    offset_ += length;
    if (length >= kBufferSize) {
        if (!WriteOut(p, length)) return false;
        StartWriteback();
        return true;
    }
    std::memcpy(buffer_.get() + used_, p, length);
    used_ += length;
    return true;
}

bool ZipWriter::WriteLocalHeader(const Central& c, bool zip64Sizes) {
    const std::string h = LocalHeader(c, zip64Sizes);
    return WriteAll(h.data(), h.size());
}

// With zip64Sizes, both 32-bit size slots hold the marker, and a 20-byte Zip64 extra field follows
// the name, with size before compressed size as the format orders them.
std::string ZipWriter::LocalHeader(const Central& c, bool zip64Sizes) {
    std::string h;
    Put32(h, kLocalFileHeaderSignature);
    Put16(h, zip64Sizes ? kVersionNeededZip64 : kVersionNeededDefault);
    Put16(h, c.flags);
    Put16(h, c.method);
    Put16(h, c.dosTime);
    Put16(h, c.dosDate);
    Put32(h, c.crc);
    Put32(h, zip64Sizes ? kZip64Marker32 : static_cast<std::uint32_t>(c.compressedSize));
    Put32(h, zip64Sizes ? kZip64Marker32 : static_cast<std::uint32_t>(c.size));
    Put16(h, static_cast<std::uint16_t>(c.name.size()));
    Put16(h, zip64Sizes ? 4 + 16 : 0);  // the extra field's id and length, then both sizes
    h += c.name;
    if (zip64Sizes) {
        Put16(h, kZip64ExtraFieldId);
        Put16(h, 16);
        Put64(h, c.size);
        Put64(h, c.compressedSize);
    }
    return h;
}

// Holds the whole entry in memory, so the CRC and compressed size are known before the header is
// written and the header needs no later patch. Names over 65535 bytes fail with ENAMETOOLONG.
bool ZipWriter::AddBuffer(const std::string& name, const std::string& content, bool store) {
    if (name.size() > kMaxName) {
        errno = ENAMETOOLONG;
        return false;
    }
    // c.offset takes offset_ before anything is written, which is where the local header will
    // start.
    Central c{name, NameFlags(name), 0, 0, 0, 0, 0, content.size(), offset_};
    DosNow(c.dosTime, c.dosDate);
    c.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                             static_cast<uInt>(content.size())));
    std::string data;
    if (store) {
        data = content;
    } else {
        c.method = kMethodDeflate;
        z_stream z{};
        // The joined package, navigation and NCX of a large join are megabytes
        // of XML; the fastest level already shrinks them about fivefold.
        if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        // deflateBound sizes the output so one Z_FINISH call can complete the stream; any result
        // other than Z_STREAM_END is a failure.
        data.resize(deflateBound(&z, content.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
        z.avail_in = static_cast<uInt>(content.size());
        z.next_out = reinterpret_cast<Bytef*>(data.data());
        z.avail_out = static_cast<uInt>(data.size());
        const int rc = deflate(&z, Z_FINISH);
        data.resize(z.total_out);
        deflateEnd(&z);
        if (rc != Z_STREAM_END) return false;
    }
    c.compressedSize = data.size();
    central_.push_back(c);
    return WriteLocalHeader(c, false) && WriteAll(data.data(), data.size());
}

// Copies an entry's stored bytes from inputFd unchanged after checking its local header against e.
// BadEntry, with problem set, blames the input; WriteFailed means the output or a copy failed.
// dataOffset receives where the entry's data starts in the input.
ZipWriter::RawResult ZipWriter::AddRaw(const std::string& name, int inputFd,
                                       std::uint64_t inputSize, const RawZipEntry& e,
                                       std::uint64_t& dataOffset, std::string& problem) {
    if (name.size() > kMaxName) {
        errno = ENAMETOOLONG;
        return RawResult::WriteFailed;
    }
    if (e.localHeaderOffset >= inputSize ||
        inputSize - e.localHeaderOffset < kLocalFileHeaderSize) {
        problem = "its local header lies outside the file";
        return RawResult::BadEntry;
    }
    // The local header (with a generous guess at its variable part) is read
    // on its own, so that a small entry's data can then be read straight into
    // the write buffer: one copy through user space instead of two.
    const bool small = e.compressedSize <= kSmallEntry;
    // The 512 extra bytes are a guess for the local extra field. headerLength below uses the real
    // extra length, so the guess only has to cover the name.
    const std::uint64_t want = std::min<std::uint64_t>(inputSize - e.localHeaderOffset,
                                                       kLocalFileHeaderSize + e.name.size() + 512);
    if (scratch_.size() < want) scratch_.resize(want);
    if (!PreadAll(inputFd, scratch_.data(), static_cast<std::size_t>(want), e.localHeaderOffset) ||
        Get32(scratch_.data()) != kLocalFileHeaderSignature) {
        problem = "no local header where its directory entry puts it";
        return RawResult::BadEntry;
    }
    const std::size_t localName = Get16(&scratch_[kLocalHeaderNameLengthOffset]);
    if (localName != e.name.size() || kLocalFileHeaderSize + localName > want ||
        std::memcmp(&scratch_[kLocalFileHeaderSize], e.name.data(), localName) != 0) {
        problem = "its local header names another entry";
        return RawResult::BadEntry;
    }
    const std::uint64_t headerLength =
        kLocalFileHeaderSize + localName + Get16(&scratch_[kLocalHeaderExtraLengthOffset]);
    dataOffset = e.localHeaderOffset + headerLength;
    // Both bounds are checked by subtraction against values already known to fit, so dataOffset
    // plus compressedSize never exceeds inputSize.
    if (dataOffset > inputSize || e.compressedSize > inputSize - dataOffset) {
        problem = "its data runs past the end of the file";
        return RawResult::BadEntry;
    }
    // nextRecord from ReadRawZipDirectory keeps the data from overlapping the next local header or
    // the central directory.
    if (dataOffset + e.compressedSize > e.nextRecord) {
        problem = "its data runs into the next entry";
        return RawResult::BadEntry;
    }

    // kFlagDataDescriptor no longer holds: the sizes go in the header.
    // The deflate level hints (bits 1-2) stay with the data they describe.
    Central c{name,
              static_cast<std::uint16_t>((e.flags & kFlagDeflateLevel) | NameFlags(name)),
              e.method,
              e.dosTime,
              e.dosDate,
              e.crc,
              e.compressedSize,
              e.size,
              offset_};
    // A size at or past the 32-bit marker needs Zip64 sizes in the local header; Finish writes the
    // matching central fields.
    const bool zip64 = e.size >= kZip64Marker32 || e.compressedSize >= kZip64Marker32;
    if (small) {
        // The data is read before the header is put in front of it: a read that
        // fails leaves nothing written, and libzip may still read the entry.
        const std::string header = LocalHeader(c, zip64);
        const std::size_t length = static_cast<std::size_t>(e.compressedSize);
        // kSmallEntry is a quarter of the buffer and names are capped at kMaxName, so after a
        // flush the header and data fit.
        if (used_ + header.size() + length > kBufferSize && !Flush()) return RawResult::WriteFailed;
        if (!PreadAll(inputFd, buffer_.get() + used_ + header.size(), length, dataOffset)) {
            problem = "its data cannot be read";
            return RawResult::BadEntry;
        }
        std::memcpy(buffer_.get() + used_, header.data(), header.size());
        used_ += header.size() + length;
        // Header and data bypass WriteAll here, so both are added to offset_ by hand.
        offset_ += header.size() + length;
        central_.push_back(c);
        return RawResult::Copied;
    }
    // The header must be flushed so that fd_'s file position equals offset_, because
    // copy_file_range with a null output offset writes at that position and advances it.
    if (!WriteLocalHeader(c, zip64)) return RawResult::WriteFailed;
    central_.push_back(c);
    if (!Flush()) return RawResult::WriteFailed;
    loff_t in = static_cast<loff_t>(dataOffset);
    std::uint64_t left = e.compressedSize;
    while (left > 0) {
        const ssize_t n = copy_file_range(inputFd, &in, fd_, nullptr, left, 0);
        if (n < 0 && errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these files. The loop below resumes
        // from in, so bytes already copied are not sent twice.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;
        if (n <= 0) return RawResult::WriteFailed;
        left -= static_cast<std::uint64_t>(n);
        offset_ += static_cast<std::uint64_t>(n);
    }
    StartWriteback();
    // File systems that cannot copy in the kernel get a plain read/write loop.
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferSize));
        if (scratch_.size() < n) scratch_.resize(n);
        // The fallback goes through WriteAll, which keeps offset_ and the buffer in step.
        if (!PreadAll(inputFd, scratch_.data(), n, static_cast<std::uint64_t>(in)) ||
            !WriteAll(scratch_.data(), n))
            return RawResult::WriteFailed;
        in += static_cast<loff_t>(n);
        left -= n;
    }
    return RawResult::Copied;
}

// Streams an entry of unknown length. The local header goes out first with its CRC and sizes at
// zero, data is deflated as pull delivers it, and afterwards those header fields are overwritten
// in place. pull returns the bytes read, 0 at the end, or a negative value on failure, which sets
// pullFailed so callers can tell a bad source from a failed write.
bool ZipWriter::AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                          const Pull& pull, bool& pullFailed) {
    pullFailed = false;
    if (name.size() > kMaxName) {
        errno = ENAMETOOLONG;
        return false;
    }
    Central c{name, NameFlags(name), kMethodDeflate, dosTime, dosDate, 0, 0, 0, offset_};
    if (!WriteLocalHeader(c, false)) return false;
    z_stream z{};
    // Streams are fonts and whole EPUB 2 books in one document (Project
    // Gutenberg's Alice is 2.3 MB of XHTML); the fastest level keeps them from
    // costing more than all the raw copies together, for a few per cent of size.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::vector<std::uint8_t> in(64 * 1024), out(64 * 1024);
    std::uint32_t crc = 0;
    bool ok = true, end = false;
    while (ok && !end) {
        const long long got = pull(in.data(), in.size());
        if (got < 0) {
            pullFailed = true;
            ok = false;
            break;
        }
        // The final zero-byte pull still runs deflate with Z_FINISH, which emits whatever zlib has
        // held back.
        end = got == 0;
        crc = static_cast<std::uint32_t>(crc32(crc, in.data(), static_cast<uInt>(got)));
        c.size += static_cast<std::uint64_t>(got);
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        // A completely filled out buffer means deflate may have more to give, so the inner loop
        // repeats until some space is left.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = out.size() - z.avail_out;
            c.compressedSize += produced;
            if (!WriteAll(out.data(), produced)) ok = false;
        } while (ok && z.avail_out == 0);
    }
    deflateEnd(&z);
    if (!ok) return false;
    // Streams are fonts and documents; 4 GB of either is no book.
    if (c.size >= kZip64Marker32 || c.compressedSize >= kZip64Marker32) {
        // The local header was written without a Zip64 extra field, so it has no room for sizes
        // this large.
        errno = EFBIG;
        return false;
    }
    c.crc = crc;
    // Flush before pwrite: while the zeroed header still sits in the buffer, a later flush would
    // overwrite the patch.
    if (!Flush()) return false;
    std::string fix;
    Put32(fix, c.crc);
    Put32(fix, static_cast<std::uint32_t>(c.compressedSize));
    Put32(fix, static_cast<std::uint32_t>(c.size));
    // CRC, compressed size and size are contiguous in the local header, so one 12-byte write at
    // kLocalHeaderCrcOffset patches all three.
    if (pwrite(fd_, fix.data(), fix.size(), static_cast<off_t>(c.offset + kLocalHeaderCrcOffset)) !=
        static_cast<ssize_t>(fix.size()))
        return false;
    central_.push_back(c);
    return true;
}

// Describes the entries written so far as RawZipEntry records; nextRecord is left at its default.
std::vector<RawZipEntry> ZipWriter::Written() const {
    std::vector<RawZipEntry> out;
    out.reserve(central_.size());
    for (const auto& c : central_) {
        RawZipEntry e;
        e.name = c.name;
        e.flags = c.flags;
        e.method = c.method;
        e.dosTime = c.dosTime;
        e.dosDate = c.dosDate;
        e.crc = c.crc;
        e.compressedSize = c.compressedSize;
        e.size = c.size;
        e.localHeaderOffset = c.offset;
        out.push_back(std::move(e));
    }
    return out;
}

// Appends the central directory after the last entry, then the end records. When the count, size
// or offset overflow the classic fields, a Zip64 end record and locator come before the classic
// end record, which then holds markers.
bool ZipWriter::Finish() {
    const std::uint64_t dirOffset = offset_;
    std::string dir;
    for (const auto& c : central_) {
        std::string extra;
        // Zip64 extra values appear only for fields that overflow, in the order size, compressed
        // size, offset, the same order ReadRawZipDirectory reads them in.
        if (c.size >= kZip64Marker32) Put64(extra, c.size);
        if (c.compressedSize >= kZip64Marker32) Put64(extra, c.compressedSize);
        if (c.offset >= kZip64Marker32) Put64(extra, c.offset);
        std::string zip64;
        if (!extra.empty()) {
            Put16(zip64, kZip64ExtraFieldId);
            Put16(zip64, static_cast<std::uint16_t>(extra.size()));
            zip64 += extra;
        }
        Put32(dir, kCentralDirectoryHeaderSignature);
        Put16(dir, kVersionMadeByUnix);
        Put16(dir, zip64.empty() ? kVersionNeededDefault : kVersionNeededZip64);
        Put16(dir, c.flags);
        Put16(dir, c.method);
        Put16(dir, c.dosTime);
        Put16(dir, c.dosDate);
        Put32(dir, c.crc);
        Put32(dir, c.compressedSize >= kZip64Marker32
                       ? kZip64Marker32
                       : static_cast<std::uint32_t>(c.compressedSize));
        Put32(dir, c.size >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(c.size));
        Put16(dir, static_cast<std::uint16_t>(c.name.size()));
        Put16(dir, static_cast<std::uint16_t>(zip64.size()));
        Put16(dir, 0);  // comment length
        Put16(dir, 0);  // disk number
        Put16(dir, 0);  // internal attributes
        Put32(dir, kUnixRegularFileAttributes);
        Put32(dir,
              c.offset >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(c.offset));
        dir += c.name;
        dir += zip64;
        // The directory goes to WriteAll in pieces of about half the buffer, so memory stays
        // bounded for books with many entries.
        if (dir.size() >= kBufferSize / 2) {
            if (!WriteAll(dir.data(), dir.size())) return false;
            dir.clear();
        }
    }
    if (!WriteAll(dir.data(), dir.size())) return false;
    // offset_ has advanced by exactly the directory's bytes, so the difference is its size.
    const std::uint64_t dirSize = offset_ - dirOffset;
    const std::uint64_t count = central_.size();
    std::string tail;
    if (count >= kZip64Marker16 || dirOffset >= kZip64Marker32 || dirSize >= kZip64Marker32) {
        // The locator written after the Zip64 end record points back to this offset.
        const std::uint64_t record = offset_;
        Put32(tail, kZip64EndOfCentralDirectorySignature);
        Put64(tail, kZip64EndOfCentralDirectoryRecordLength);
        Put16(tail, kVersionMadeByUnix);
        Put16(tail, kVersionNeededZip64);
        Put32(tail, 0);  // this disk
        Put32(tail, 0);  // the disk where the directory starts
        Put64(tail, count);
        Put64(tail, count);
        Put64(tail, dirSize);
        Put64(tail, dirOffset);
        Put32(tail, kZip64EndOfCentralDirectoryLocatorSignature);
        Put32(tail, 0);  // the disk of the Zip64 end record
        Put64(tail, record);
        Put32(tail, 1);  // disks in all
    }
    Put32(tail, kEndOfCentralDirectorySignature);
    Put16(tail, 0);  // this disk
    Put16(tail, 0);  // the disk where the directory starts
    // Counts of 65535 or more are capped at the marker, and readers then take the count from the
    // Zip64 record.
    const std::uint16_t count16 =
        count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count);
    Put16(tail, count16);  // entries on this disk
    Put16(tail, count16);  // entries in all
    Put32(tail, dirSize >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(dirSize));
    Put32(tail,
          dirOffset >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(dirOffset));
    Put16(tail, 0);  // comment length
    // Returns false if writing the tail or the final flush fails; nothing here syncs or closes
    // fd_.
    return WriteAll(tail.data(), tail.size()) && Flush();
}

}  // namespace epubmerge
