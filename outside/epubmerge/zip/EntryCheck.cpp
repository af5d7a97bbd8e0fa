#include "EntryCheck.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "Handles.h"
#include "ZipFormat.h"

namespace epubmerge {
namespace {

// Large enough that pread and inflate calls cost little per byte, small
// enough that the check adds nothing to the join's memory worth counting.
constexpr std::size_t kPiece = 256u << 10;

// libdeflate's CRC and whole-buffer inflate take half the time of zlib's
// on the benchmark's books (0.66 s against 1.35 s of CPU for 384 MB of
// entries), which keeps the check behind the kernel's copy. Whole-buffer
// means memory, so only entries up to this size are inflated that way; the
// rare larger one streams through zlib.
constexpr std::uint64_t kWholeInflateLimit = 8u << 20;

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
    return libdeflate_crc32(crc, p, length);
}

}  // namespace

struct StoredDataCheck::Inflater {
    z_stream z{};
    bool ready = false;
    libdeflate_decompressor* whole = nullptr;
    // For whole-buffer inflation; not zero-filled, as a vector would be.
    std::unique_ptr<std::uint8_t[]> in, out;
    std::size_t inCapacity = 0, outCapacity = 0;
    ~Inflater() {
        if (ready) inflateEnd(&z);
        if (whole) libdeflate_free_decompressor(whole);
    }
};

StoredDataCheck::StoredDataCheck()
    : inflater_(std::make_unique<Inflater>()),
      in_(std::make_unique_for_overwrite<std::uint8_t[]>(kPiece)),
      out_(std::make_unique_for_overwrite<std::uint8_t[]>(kPiece)) {}

StoredDataCheck::~StoredDataCheck() = default;

// The check reads with pread, not from a mapping of the book. A mapping saved
// little (merge_bench's inputs, least of 5 runs, user+sys of the join: 1.21 s
// with pread, 1.16 s mapped), but a book truncated by another program during
// the join would end it with SIGBUS instead of refusing the book.
const std::uint8_t* StoredDataCheck::Bytes(int fd, std::uint64_t offset, std::size_t length,
                                           std::uint8_t* into) {
    static std::uint8_t none;
    if (length == 0) return &none;
    if (memory_) return memory_ + offset;
    return PreadAll(fd, into, length, offset) ? into : nullptr;
}

std::string StoredDataCheck::Check(const std::uint8_t* data, const RawZipEntry& entry) {
    // Reset however the check ends: a worker that caught a failure goes on
    // with checks that read from a file.
    struct Forget {
        const std::uint8_t*& memory;
        ~Forget() { memory = nullptr; }
    } forget{memory_};
    memory_ = data;
    return Check(-1, 0, entry);
}

std::string StoredDataCheck::Check(int fd, std::uint64_t dataOffset, const RawZipEntry& entry) {
    std::string reason;
    if (entry.method == kMethodStore)
        reason = CheckStored(fd, dataOffset, entry);
    else if (entry.method == kMethodDeflate)
        reason = CheckDeflated(fd, dataOffset, entry);
    else
        reason = "compressed with method " + std::to_string(entry.method);
    return reason;
}

std::string StoredDataCheck::CheckStored(int fd, std::uint64_t dataOffset,
                                         const RawZipEntry& entry) {
    if (entry.compressedSize != entry.size)
        return "stored uncompressed, yet its sizes differ (" +
               std::to_string(entry.compressedSize) + " and " + std::to_string(entry.size) +
               " bytes)";
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < entry.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, entry.size - done));
        const std::uint8_t* p = Bytes(fd, dataOffset + done, n, in_.get());
        if (!p) return "its data cannot be read";
        crc = Crc(crc, p, n);
        done += n;
    }
    if (crc != entry.crc) return "its data does not match its CRC";
    return {};
}

std::string StoredDataCheck::CheckDeflated(int fd, std::uint64_t dataOffset,
                                           const RawZipEntry& entry) {
    if (entry.size <= kWholeInflateLimit && entry.compressedSize <= kWholeInflateLimit)
        return CheckDeflatedWhole(fd, dataOffset, entry);
    z_stream& z = inflater_->z;
    if (!inflater_->ready) {
        if (inflateInit2(&z, -15) != Z_OK) return "its data cannot be checked (out of memory)";
        inflater_->ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return "its data cannot be checked";
    }
    std::uint64_t readSoFar = 0, produced = 0;
    std::uint32_t crc = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && readSoFar < entry.compressedSize) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kPiece, entry.compressedSize - readSoFar));
            const std::uint8_t* p = Bytes(fd, dataOffset + readSoFar, n, in_.get());
            if (!p) return "its data cannot be read";
            readSoFar += n;
            z.next_in = const_cast<std::uint8_t*>(p);
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out_.get();
        z.avail_out = static_cast<uInt>(kPiece);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR) {
            if (z.avail_in == 0 && readSoFar == entry.compressedSize)
                return "its compressed data ends before the end of its stream";
            if (z.avail_in == 0) continue;
            return "its compressed data is damaged";
        }
        if (rc != Z_OK && rc != Z_STREAM_END)
            return std::string("its compressed data is damaged (") + (z.msg ? z.msg : "inflate") +
                   ")";
        const std::size_t got = kPiece - z.avail_out;
        produced += got;
        // A bomb is stopped here, at most one piece past its claim.
        if (produced > entry.size)
            return "it inflates to more than the " + std::to_string(entry.size) +
                   " bytes its header declares";
        crc = Crc(crc, out_.get(), got);
    }
    if (z.avail_in != 0 || readSoFar != entry.compressedSize)
        return "its compressed stream ends before its declared compressed size";
    if (produced != entry.size)
        return "it inflates to " + std::to_string(produced) + " bytes, not the " +
               std::to_string(entry.size) + " its header declares";
    if (crc != entry.crc) return "its data does not match its CRC";
    return {};
}

std::string StoredDataCheck::CheckDeflatedWhole(int fd, std::uint64_t dataOffset,
                                                const RawZipEntry& entry) {
    Inflater& x = *inflater_;
    if (!x.whole && !(x.whole = libdeflate_alloc_decompressor()))
        return "its data cannot be checked (out of memory)";
    const auto inSize = static_cast<std::size_t>(entry.compressedSize);
    // One byte more than declared tells a bomb from an entry that fills it.
    const auto outSize = static_cast<std::size_t>(entry.size) + 1;
    // A capacity is recorded once its buffer exists: an allocation that
    // fails (caught by the worker) leaves the smaller buffer and its size.
    if (!memory_ && x.inCapacity < inSize) {
        x.in = std::make_unique_for_overwrite<std::uint8_t[]>(inSize);
        x.inCapacity = inSize;
    }
    if (x.outCapacity < outSize) {
        x.out = std::make_unique_for_overwrite<std::uint8_t[]>(outSize);
        x.outCapacity = outSize;
    }
    const std::uint8_t* in = Bytes(fd, dataOffset, inSize, x.in.get());
    if (!in) return "its data cannot be read";
    std::size_t consumed = 0, produced = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(x.whole, in, inSize, x.out.get(),
                                                                  outSize, &consumed, &produced);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE || (rc == LIBDEFLATE_SUCCESS && produced > entry.size))
        return "it inflates to more than the " + std::to_string(entry.size) +
               " bytes its header declares";
    if (rc != LIBDEFLATE_SUCCESS) return "its compressed data is damaged";
    if (consumed != inSize) return "its compressed stream ends before its declared compressed size";
    if (produced != entry.size)
        return "it inflates to " + std::to_string(produced) + " bytes, not the " +
               std::to_string(entry.size) + " its header declares";
    if (Crc(0, x.out.get(), produced) != entry.crc) return "its data does not match its CRC";
    // Buffers that grew for one large entry are not kept for the thousands of small ones.
    if (x.outCapacity > (1u << 20)) x.out.reset(), x.outCapacity = 0;
    if (x.inCapacity > (1u << 20)) x.in.reset(), x.inCapacity = 0;
    return {};
}

}  // namespace epubmerge
