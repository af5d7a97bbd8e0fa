/*
 * Builds a ZIP archive in one forward pass over an output descriptor. Headers and small entries
 * gather in BlockWriter blocks, while large copied entries go straight to the file through
 * copy_file_range. offset_ tracks where the next archive byte lands and blockStart_ where the
 * current block will be submitted, so any path that writes past the blocks or patches earlier
 * bytes must keep the two in step. Each successful Add call writes a local header at offset_ and
 * records a Central entry. Finish turns those entries into the central directory and end records,
 * adding Zip64 fields only for values that overflow. Streamed entries, whose sizes are unknown
 * until their end, get their header patched afterwards.
 */
#include "ZipWriter.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "BlockWriter.h"
#include "Handles.h"
#include "ZipFormat.h"

namespace epubmerge {
namespace {

// ZIP stores every multi-byte field low byte first, so Put16(s, 0x0403) appends 0x03 then 0x04;
// Put32 and Put64 build on it, low half first.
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

// The largest value of a 32-bit field, or the marker that sends it to Zip64.
std::uint32_t Field32(std::uint64_t v) {
    // Any value at or above the marker, the marker itself included, is written as the marker; its
    // real value then goes in the Zip64 field that CentralRecord and EndRecords add on the same
    // test.
    return v >= kZip64Marker32 ? kZip64Marker32 : static_cast<std::uint32_t>(v);
}

}  // namespace

// tm_mon counts from 0, hence the +1; localtime_r failing also gives false with the fields
// untouched.
bool DosTimeOf(std::time_t t, std::uint16_t& dosTime, std::uint16_t& dosDate) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return false;
    // The DOS date counts the years from 1980 in seven bits.
    if (tm.tm_year < 80 || tm.tm_year > 80 + 127) return false;
    // Seconds are stored in two-second steps, so 14:30:46 packs as (14<<11)|(30<<5)|23 =
    // 28672+960+23 = 29655.
    dosTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // For tm_year 124, tm_mon 2 and tm_mday 15 this gives ((124-80)<<9)|(3<<5)|15 = 22528+96+15 =
    // 22639.
    dosDate =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return true;
}

// Never fails: when the current time cannot be represented, the earliest time the format can hold
// is used instead.
void DosNow(std::uint16_t& dosTime, std::uint16_t& dosDate) {
    // A clock set outside the format's years gives its first day.
    if (!DosTimeOf(std::time(nullptr), dosTime, dosDate)) {
        dosTime = 0;
        dosDate = (1 << 5) | 1;  // 1980-01-01
    }
}

// Sets the UTF-8 name flag when any byte has its high bit set; a name of plain ASCII bytes gets no
// flag.
std::uint16_t ZipWriter::NameFlags(const std::string& name) {
    for (unsigned char c : name)
        if (c >= 0x80) return kFlagUtf8;
    return 0;
}

// Below this an entry travels with the headers in a block; above it the
// kernel copies it (copy_file_range). Measured on the benchmark's books, one
// pread into the block beats a flush plus a copy_file_range per entry until
// entries pass a few hundred KB.
constexpr std::uint64_t kSmallEntry = 256u << 10;
// After a flush, a small entry and its header must fit together in one empty block; the assert
// leaves at least half a block beyond the largest small entry for the header.
static_assert(kSmallEntry < BlockWriter::kBlockSize / 2);

// The BlockWriter writes to the same descriptor; fd_ is kept for the copy_file_range path that
// goes past the blocks.
ZipWriter::ZipWriter(int fd) : fd_(fd), blocks_(std::make_unique<BlockWriter>(fd)) {}

// The compressor is allocated only when DeflateWhole first runs, so it may still be null here.
ZipWriter::~ZipWriter() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

// Submits the current block at the file offset its first byte belongs to, then starts the next
// block at offset_, just past it; blockStart_ moves even when the submit fails.
bool ZipWriter::Flush() {
    const bool ok = blocks_->Submit(blockStart_);
    blockStart_ = offset_;
    return ok;
}

// Fills the current block and flushes it whenever it is full, then continues in the next one;
// offset_ advances by every accepted byte, whether or not it has reached the file yet.
bool ZipWriter::WriteAll(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // Used() is a reference to the block's fill level, so the updates below change it
        // directly; it is fetched again on each pass because a Flush changes it.
        std::size_t& used = blocks_->Used();
        if (used == BlockWriter::kBlockSize) {
            if (!Flush()) return false;
            continue;
        }
        const std::size_t n = std::min(length, BlockWriter::kBlockSize - used);
        std::memcpy(blocks_->Data() + used, p, n);
        used += n;
        offset_ += n;
        p += n;
        length -= n;
    }
    return true;
}

bool ZipWriter::Damaged() const { return blocks_->Damaged(); }

bool ZipWriter::NoFailure() { return blocks_->NoFailure(); }

std::optional<EntryDamage> ZipWriter::Damage() { return blocks_->Damage(); }

bool ZipWriter::WriteLocalHeader(const Central& c, bool zip64Sizes) {
    const std::string h = LocalHeader(c, zip64Sizes);
    return WriteAll(h.data(), h.size());
}

// Builds the 30-byte fixed part and the name. For Zip64 it adds an extra field holding both 64-bit
// sizes, uncompressed first, and sets both 32-bit size fields to the marker. Without Zip64 the
// sizes are truncated to 32 bits, so callers must ask for Zip64 whenever either size reaches the
// marker.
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
    // The extra length covers the field header and the two sizes written below; it is zero when no
    // Zip64 field follows the name.
    Put16(h, zip64Sizes ? kExtraFieldHeaderSize + kZip64LocalSizesLength : 0);
    h += c.name;
    if (zip64Sizes) {
        Put16(h, kZip64ExtraFieldId);
        Put16(h, kZip64LocalSizesLength);
        Put64(h, c.size);
        Put64(h, c.compressedSize);
    }
    return h;
}

// Buffers one whole entry: the CRC is taken over the original bytes, then the bytes go out as they
// are (method 0 from the initializer) or deflated, header first, through the blocks.
bool ZipWriter::AddBuffer(const std::string& name, const std::string& content, bool store) {
    if (name.size() > kMaxNameLength) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The local header's offset is offset_ as it stands before the header is written; the zeros
    // are filled in below.
    Central c{name, NameFlags(name), 0, 0, 0, 0, 0, content.size(), offset_};
    DosNow(c.dosTime, c.dosDate);
    c.crc = libdeflate_crc32(0, content.data(), content.size());
    std::string data;
    if (store) {
        data = content;
    } else {
        c.method = kMethodDeflate;
        if (!Deflate(content, data)) return false;
    }
    c.compressedSize = data.size();
    // Stamp runs after the fields are set, so a kept look replaces the flags NameFlags gave.
    Stamp(c);
    central_.push_back(c);
    return WriteLocalHeader(c, false) && WriteAll(data.data(), data.size());
}

ZipWriter::RawResult ZipWriter::AddRaw(const std::string& name, int inputFd,
                                       std::uint64_t inputSize, const RawZipEntry& e,
                                       const std::string& book, std::string& problem) {
    if (name.size() > kMaxNameLength) {
        errno = ENAMETOOLONG;
        return RawResult::WriteFailed;
    }
    // LocateEntryData gives the offset of the entry's data in the input, past its local header, or
    // nothing with `problem` set; scratch_ is lent to it for its reading.
    const auto located = LocateEntryData(inputFd, inputSize, e, scratch_, problem);
    if (!located) return RawResult::BadEntry;
    const std::uint64_t dataOffset = *located;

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
    Stamp(c);
    // The local header needs Zip64 sizes once either size reaches the 32-bit marker.
    const bool zip64 = e.size >= kZip64Marker32 || e.compressedSize >= kZip64Marker32;
    // A 40 KB compressed image is read into the current block by CopyIntoBlock; a 2 MB font takes
    // the path below, with its header in a block and its data copied past the blocks.
    if (e.compressedSize <= kSmallEntry)
        return CopyIntoBlock(c, zip64, inputFd, dataOffset, e, book, problem);
    if (!WriteLocalHeader(c, zip64)) return RawResult::WriteFailed;
    central_.push_back(c);
    // The flush puts the block holding the header ahead of the kernel copy, which writes at
    // offset_ directly; CheckInFile registers the check of the data that is read from the input.
    if (!Flush() || !blocks_->CheckInFile(inputFd, dataOffset, e, book))
        return RawResult::WriteFailed;
    return CopyPastBlocks(inputFd, dataOffset, e.compressedSize) ? RawResult::Copied
                                                                 : RawResult::WriteFailed;
}

// Reads the data into the block just past the room for its header, then copies the header in
// front, so header and data leave together in one submit.
ZipWriter::RawResult ZipWriter::CopyIntoBlock(const Central& c, bool zip64, int inputFd,
                                              std::uint64_t dataOffset, const RawZipEntry& e,
                                              const std::string& book, std::string& problem) {
    // The data is read before the header is put in front of it: a read that
    // fails leaves nothing written, and libzip may still read the entry.
    const std::string header = LocalHeader(c, zip64);
    const std::size_t length = static_cast<std::size_t>(e.compressedSize);
    // Flushes when header and data do not fit in what is left; the code after it relies on the
    // block being empty after that flush.
    if (blocks_->Used() + header.size() + length > BlockWriter::kBlockSize && !Flush())
        return RawResult::WriteFailed;
    // Fetched after the possible Flush, since Flush changes the fill level.
    std::size_t& used = blocks_->Used();
    if (!PreadAll(inputFd, blocks_->Data() + used + header.size(), length, dataOffset)) {
        problem = "its data cannot be read";
        return RawResult::BadEntry;
    }
    std::memcpy(blocks_->Data() + used, header.data(), header.size());
    // The check is given the data's position in the block, past the header.
    blocks_->CheckInBlock(used + header.size(), e, book);
    // The fill level and offset_ move only now, so a failed read above leaves the block as it was.
    used += header.size() + length;
    offset_ += header.size() + length;
    central_.push_back(c);
    return RawResult::Copied;
}

// Copies at explicit offsets, which the kernel advances, with offset_ kept in step. EINTR retries,
// and EXDEV, ENOSYS, EINVAL or EOPNOTSUPP hand the rest to the read/write loop. A zero return
// while bytes are still expected fails.
bool ZipWriter::CopyPastBlocks(int inputFd, std::uint64_t dataOffset, std::uint64_t length) {
    loff_t in = static_cast<loff_t>(dataOffset), out = static_cast<loff_t>(offset_);
    std::uint64_t left = length;
    while (left > 0) {
        const ssize_t n = copy_file_range(inputFd, &in, fd_, &out, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;
        if (n <= 0) return false;
        left -= static_cast<std::uint64_t>(n);
        offset_ += static_cast<std::uint64_t>(n);
    }
    // The kernel copy went past the blocks, so the next block must start where it ended; otherwise
    // the next Flush would submit over the copied bytes.
    blockStart_ = offset_;
    // File systems that cannot copy in the kernel get a plain read/write loop.
    while (left > 0) {
        // Each piece is at most one block, read into scratch_ and written through the blocks at
        // offset_.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, BlockWriter::kBlockSize));
        // scratch_ only grows, so it is resized once for the largest piece.
        if (scratch_.size() < n) scratch_.resize(n);
        if (!PreadAll(inputFd, scratch_.data(), n, static_cast<std::uint64_t>(in)) ||
            !WriteAll(scratch_.data(), n))
            return false;
        in += static_cast<loff_t>(n);
        left -= n;
    }
    return true;
}

// Deflates first; the CRC over the original content is computed only when deflating worked,
// through && short-circuit.
bool ZipWriter::AddDeflated(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                            const std::string& content) {
    std::string deflated;
    return Deflate(content, deflated) &&
           AddDeflated(name, dosTime, dosDate, libdeflate_crc32(0, content.data(), content.size()),
                       content.size(), deflated);
}

// The local header is written without Zip64 fields, so a size at or above the 32-bit marker is
// refused with EFBIG before anything is recorded or written.
bool ZipWriter::AddDeflated(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                            std::uint32_t crc, std::uint64_t size, const std::string& deflated) {
    if (name.size() > kMaxNameLength) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (size >= kZip64Marker32 || deflated.size() >= kZip64Marker32) {
        errno = EFBIG;
        return false;
    }
    Central c{name, NameFlags(name), kMethodDeflate, dosTime, dosDate,
                    crc,  deflated.size(), size,           offset_};
    Stamp(c);
    central_.push_back(c);
    return WriteLocalHeader(c, false) && WriteAll(deflated.data(), deflated.size());
}

// Sizes the output to libdeflate's compress bound so one call always has room, then shrinks it to
// the real length; a zero length counts as failure only when there was input.
bool DeflateWhole(libdeflate_compressor*& compressor, const std::string& content,
                  std::string& deflated) {
    // The joined package, navigation and NCX of a large join are megabytes of
    // XML, and an EPUB 2 book's upgraded documents pass here whole; the
    // fastest level already shrinks them about fivefold. libdeflate's level 1
    // takes half the time of zlib's and packs tighter.
    if (!compressor && !(compressor = libdeflate_alloc_compressor(1))) {
        errno = ENOMEM;
        return false;
    }
    deflated.resize(libdeflate_deflate_compress_bound(compressor, content.size()));
    const std::size_t n = libdeflate_deflate_compress(compressor, content.data(), content.size(),
                                                      deflated.data(), deflated.size());
    if (n == 0 && !content.empty()) {
        errno = EIO;
        return false;
    }
    deflated.resize(n);
    return true;
}

bool ZipWriter::Deflate(const std::string& content, std::string& data) {
    return DeflateWhole(compressor_, content, data);
}

// Writes the header with CRC and sizes at zero, deflates the pulled data after it, and patches the
// header once the totals are known. The entry joins central_ only after the patch succeeds.
// pullFailed is cleared first, so a false return with it still false means a write, setup or size
// failure.
bool ZipWriter::AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                          const Pull& pull, bool& pullFailed) {
    pullFailed = false;
    if (name.size() > kMaxNameLength) {
        errno = ENAMETOOLONG;
        return false;
    }
    Central c{name, NameFlags(name), kMethodDeflate, dosTime, dosDate, 0, 0, 0, offset_};
    Stamp(c);
    if (!WriteLocalHeader(c, false) || !DeflateStream(pull, c, pullFailed)) return false;
    // Streams are fonts and documents; 4 GB of either is no book.
    if (c.size >= kZip64Marker32 || c.compressedSize >= kZip64Marker32) {
        errno = EFBIG;
        return false;
    }
    if (!PatchLocalHeader(c)) return false;
    central_.push_back(c);
    return true;
}

// Uses raw deflate (window bits -15, so no zlib header or trailer, which ZIP data does not carry)
// at level 1 with memory level 8. Each pulled chunk updates the CRC and size, then deflate is
// drained into `out` until it leaves room unused, the sign that it has no more output for now.
bool ZipWriter::DeflateStream(const Pull& pull, Central& c, bool& pullFailed) {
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
        // A zero-length pull is the end: the same pass feeds no input and asks deflate to finish,
        // then the outer loop stops.
        end = got == 0;
        crc = static_cast<std::uint32_t>(crc32(crc, in.data(), static_cast<uInt>(got)));
        c.size += static_cast<std::uint64_t>(got);
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // A pass that fills `out` completely runs again to collect the rest; the return value
            // of deflate is not checked.
            deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = out.size() - z.avail_out;
            c.compressedSize += produced;
            if (!WriteAll(out.data(), produced)) ok = false;
        } while (ok && z.avail_out == 0);
    }
    // Runs on every path, freeing zlib's state after a failed pull or write too.
    deflateEnd(&z);
    c.crc = crc;
    return ok;
}

// The header went out before the sizes were known: they are put in now.
bool ZipWriter::PatchLocalHeader(const Central& c) {
    // The CRC, compressed size and size are 12 bytes in header order, all 32-bit; AddStream's
    // EFBIG check comes before this call.
    std::string fix;
    Put32(fix, c.crc);
    Put32(fix, static_cast<std::uint32_t>(c.compressedSize));
    Put32(fix, static_cast<std::uint32_t>(c.size));
    const std::uint64_t fixAt = c.offset + kLocalHeaderCrcOffset;
    // At or past blockStart_ the bytes are still in the current block, at fixAt - blockStart_, and
    // are overwritten there.
    if (fixAt >= blockStart_) {
        // The header has not left the block yet (a chapter, a font).
        std::memcpy(blocks_->Data() + (fixAt - blockStart_), fix.data(), fix.size());
        return true;
    }
    // Blocks are written in order, so this one lands after the header.
    if (!Flush()) return false;
    // The emptied block is reused for just these 12 bytes and submitted at fixAt directly, not
    // through Flush, so blockStart_ stays at offset_ for the bytes that follow.
    std::memcpy(blocks_->Data(), fix.data(), fix.size());
    blocks_->Used() = fix.size();
    return blocks_->Submit(fixAt);
}

// The data descriptor bit is dropped because every header this writer produces carries its sizes
// itself, written at once or patched in.
void ZipWriter::KeepLookOfNextEntry(std::uint16_t flags, std::uint32_t externalAttributes) {
    nextLook_ = Look{static_cast<std::uint16_t>(flags & ~kFlagDataDescriptor), externalAttributes};
}

// Resetting the look makes it apply to one entry only; later entries keep their own flags and the
// default external attributes.
void ZipWriter::Stamp(Central& c) {
    if (!nextLook_) return;
    c.flags = nextLook_->flags;
    c.external = nextLook_->external;
    nextLook_.reset();
}

// Mirrors central_ in write order, with the same offsets the central directory will carry.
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
        e.externalAttributes = c.external;
        out.push_back(std::move(e));
    }
    return out;
}

// Only overflowing fields go in the Zip64 extra field, in the order size, compressed size, offset.
// With a size of 5 GiB, a compressed size of 3 GiB and an offset of 6 GiB, the extra data holds
// size and offset (16 bytes, 20 with its header). The 32-bit compressed size is then written as
// is, and the other two as the marker.
std::string ZipWriter::CentralRecord(const Central& c) {
    std::string extra;
    if (c.size >= kZip64Marker32) Put64(extra, c.size);
    if (c.compressedSize >= kZip64Marker32) Put64(extra, c.compressedSize);
    if (c.offset >= kZip64Marker32) Put64(extra, c.offset);
    std::string zip64;
    if (!extra.empty()) {
        Put16(zip64, kZip64ExtraFieldId);
        Put16(zip64, static_cast<std::uint16_t>(extra.size()));
        zip64 += extra;
    }
    std::string r;
    Put32(r, kCentralDirectoryHeaderSignature);
    Put16(r, kVersionMadeByUnix);
    // The version needed rises only when a Zip64 field is present.
    Put16(r, zip64.empty() ? kVersionNeededDefault : kVersionNeededZip64);
    Put16(r, c.flags);
    Put16(r, c.method);
    Put16(r, c.dosTime);
    Put16(r, c.dosDate);
    Put32(r, c.crc);
    Put32(r, Field32(c.compressedSize));
    Put32(r, Field32(c.size));
    Put16(r, static_cast<std::uint16_t>(c.name.size()));
    Put16(r, static_cast<std::uint16_t>(zip64.size()));
    Put16(r, 0);  // comment length
    Put16(r, 0);  // disk number
    Put16(r, 0);  // internal attributes
    Put32(r, c.external);
    Put32(r, Field32(c.offset));
    r += c.name;
    r += zip64;
    return r;
}

// The Zip64 end record and its locator come first, and only when the count reaches the 16-bit
// marker or the directory's offset or size reaches the 32-bit one. `at` is where that record
// starts, so the locator can point back to it. The classic end record always follows, with
// overflowing fields set to their markers.
std::string ZipWriter::EndRecords(std::uint64_t dirOffset, std::uint64_t dirSize,
                                  std::uint64_t count, std::uint64_t at) {
    std::string tail;
    if (count >= kZip64Marker16 || dirOffset >= kZip64Marker32 || dirSize >= kZip64Marker32) {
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
        Put64(tail, at);
        Put32(tail, 1);  // disks in all
    }
    Put32(tail, kEndOfCentralDirectorySignature);
    Put16(tail, 0);  // this disk
    Put16(tail, 0);  // the disk where the directory starts
    // 70000 entries are written here as the 16-bit marker and as 70000 in the Zip64 record.
    const std::uint16_t count16 =
        count >= kZip64Marker16 ? kZip64Marker16 : static_cast<std::uint16_t>(count);
    Put16(tail, count16);  // entries on this disk
    Put16(tail, count16);  // entries in all
    Put32(tail, Field32(dirSize));
    Put32(tail, Field32(dirOffset));
    Put16(tail, 0);  // comment length
    return tail;
}

// The directory starts at offset_ once every entry is written. Records are passed on whenever they
// reach half a block, so the directory of thousands of entries never sits whole in memory. `at` is
// offset_ just after the directory, where the end records begin.
bool ZipWriter::Finish() {
    const std::uint64_t dirOffset = offset_;
    std::string dir;
    for (const auto& c : central_) {
        dir += CentralRecord(c);
        if (dir.size() >= BlockWriter::kBlockSize / 2) {
            if (!WriteAll(dir.data(), dir.size())) return false;
            dir.clear();
        }
    }
    if (!WriteAll(dir.data(), dir.size())) return false;
    const std::string tail = EndRecords(dirOffset, offset_ - dirOffset, central_.size(), offset_);
    // Flush submits the last partial block; blocks_->Finish then waits for every write.
    return WriteAll(tail.data(), tail.size()) && Flush() && blocks_->Finish();
}

}  // namespace epubmerge
