/*
 * Verifies the bytes of zip entries that are copied raw. StoredDataCheck rereads an entry's data
 * from a file descriptor and compares it with the directory's sizes and CRC, inflating deflated
 * data to do so. EntryVerifier runs those checks on a worker thread fed by a queue under one
 * mutex. Only the first damage is recorded; after it the queue is dropped and later Adds are
 * ignored. Finish blocks until the queue is empty and the worker idle, so callers must call it
 * before trusting the answer or closing the descriptors.
 */
#include "EntryCheck.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace epubmerge {
namespace {

// Large enough that pread and inflate calls cost little per byte, small
// enough that the check adds nothing to the join's memory worth counting.
constexpr std::size_t kPiece = 256u << 10;

// Reads exactly length bytes, retrying after EINTR and after short reads. A read error, or end of
// file before length bytes, gives false instead of looping.
bool PreadAll(int fd, std::uint8_t* p, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = pread(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// libdeflate's CRC and whole-buffer inflate take half the time of zlib's
// on the benchmark's books (0.66 s against 1.35 s of CPU for 384 MB of
// entries), which keeps the check behind the kernel's copy. Whole-buffer
// means memory, so only entries up to this size are inflated that way; the
// rare larger one streams through zlib.
constexpr std::uint64_t kWholeInflateLimit = 8u << 20;

// Continues a running CRC-32: pieces fed in order, each starting from the previous result, give
// the CRC of the whole, and the first call starts from 0.
std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
    return libdeflate_crc32(crc, p, length);
}

}  // namespace

// Each decompressor is created on first use and released only by the destructor. ready records
// whether z was initialised, since inflateEnd must be called only then.
struct StoredDataCheck::Inflater {
    z_stream z{};
    bool ready = false;
    libdeflate_decompressor* whole = nullptr;
    std::vector<std::uint8_t> in, out;  // for whole-buffer inflation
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

// Only zip methods 0 (stored) and 8 (deflate) are checked; any other is given back as a reason, so
// such an entry never passes.
std::string StoredDataCheck::Check(int fd, std::uint64_t dataOffset, const RawZipEntry& entry) {
    if (entry.method == 0) return CheckStored(fd, dataOffset, entry);
    if (entry.method == 8) return CheckDeflated(fd, dataOffset, entry);
    return "compressed with method " + std::to_string(entry.method);
}

std::string StoredDataCheck::CheckStored(int fd, std::uint64_t dataOffset,
                                         const RawZipEntry& entry) {
    if (entry.compressedSize != entry.size)
        return "stored uncompressed, yet its sizes differ (" +
               std::to_string(entry.compressedSize) + " and " + std::to_string(entry.size) +
               " bytes)";
    std::uint32_t crc = 0;
    // Reads in kPiece steps: a 600,000-byte entry is read as 262,144, 262,144 and 75,712 bytes.
    for (std::uint64_t done = 0; done < entry.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, entry.size - done));
        if (!PreadAll(fd, in_.get(), n, dataOffset + done)) return "its data cannot be read";
        crc = Crc(crc, in_.get(), n);
        done += n;
    }
    if (crc != entry.crc) return "its data does not match its CRC";
    return {};
}

std::string StoredDataCheck::CheckDeflated(int fd, std::uint64_t dataOffset,
                                           const RawZipEntry& entry) {
    // Entries with both sizes at most 8 MiB are inflated whole; larger ones stream through zlib
    // with the fixed kPiece buffers.
    if (entry.size <= kWholeInflateLimit && entry.compressedSize <= kWholeInflateLimit)
        return CheckDeflatedWhole(fd, dataOffset, entry);
    z_stream& z = inflater_->z;
    if (!inflater_->ready) {
        // A window of -15 asks zlib for raw deflate data without a zlib header or trailer, as zip
        // entries hold it. Later entries reset the stream instead of recreating it.
        if (inflateInit2(&z, -15) != Z_OK) return "its data cannot be checked (out of memory)";
        inflater_->ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return "its data cannot be checked";
    }
    std::uint64_t readSoFar = 0, produced = 0;
    std::uint32_t crc = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Input is refilled only once zlib has used all it was given, and never past
        // compressedSize, so bytes after the entry are never fed in.
        if (z.avail_in == 0 && readSoFar < entry.compressedSize) {
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kPiece, entry.compressedSize - readSoFar));
            if (!PreadAll(fd, in_.get(), n, dataOffset + readSoFar))
                return "its data cannot be read";
            readSoFar += n;
            z.next_in = in_.get();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out_.get();
        z.avail_out = static_cast<uInt>(kPiece);
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress was possible. With input used up and nothing left to read,
        // the stream is cut short; with more to read, the loop refills; with input still pending,
        // the data is unusable.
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
    // Unused input, or a stream that ended early, means the declared compressed size is wrong even
    // when the inflated bytes are right.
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
    x.in.resize(static_cast<std::size_t>(entry.compressedSize));
    // One byte more than declared tells a bomb from an entry that fills it.
    x.out.resize(static_cast<std::size_t>(entry.size) + 1);
    if (!PreadAll(fd, x.in.data(), x.in.size(), dataOffset)) return "its data cannot be read";
    std::size_t consumed = 0, produced = 0;
    // consumed and produced report the input used and the output written, which the checks below
    // compare with the declared sizes. An entry declaring 4,096 bytes that fills all 4,097 is
    // refused.
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(
        x.whole, x.in.data(), x.in.size(), x.out.data(), x.out.size(), &consumed, &produced);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE || (rc == LIBDEFLATE_SUCCESS && produced > entry.size))
        return "it inflates to more than the " + std::to_string(entry.size) +
               " bytes its header declares";
    if (rc != LIBDEFLATE_SUCCESS) return "its compressed data is damaged";
    if (consumed != x.in.size())
        return "its compressed stream ends before its declared compressed size";
    if (produced != entry.size)
        return "it inflates to " + std::to_string(produced) + " bytes, not the " +
               std::to_string(entry.size) + " its header declares";
    if (Crc(0, x.out.data(), produced) != entry.crc) return "its data does not match its CRC";
    // Buffers that grew for one large entry are not kept for the thousands of small ones.
    if (x.out.capacity() > (1u << 20)) {
        std::vector<std::uint8_t>().swap(x.in);
        std::vector<std::uint8_t>().swap(x.out);
    }
    return {};
}

EntryVerifier::EntryVerifier() {
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: Add() checks each entry itself.
    }
}

// Pending jobs are dropped, not checked. join waits only for an entry the worker may be checking,
// since Run returns as soon as it sees stop_.
EntryVerifier::~EntryVerifier() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void EntryVerifier::Add(int fd, std::uint64_t dataOffset, const RawZipEntry& entry,
                        const std::string& book, const std::string& name) {
    // Without a worker, the entry is checked at once on the caller's thread, keeping the rule that
    // nothing is checked after the first damage.
    if (!worker_.joinable()) {
        if (damage_) return;
        std::string reason = check_.Check(fd, dataOffset, entry);
        if (!reason.empty()) damage_ = EntryDamage{book, name, std::move(reason)};
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (damage_) return;  // the join is refused anyway
        jobs_.push_back({fd, dataOffset, &entry, &book, &name});
    }
    wake_.notify_one();
}

std::optional<EntryDamage> EntryVerifier::Damage() {
    std::lock_guard lock(mutex_);
    return damage_;
}

std::optional<EntryDamage> EntryVerifier::Finish() {
    std::unique_lock lock(mutex_);
    // Without a worker there is nothing to wait for, because Add has already checked every entry.
    idle_.wait(lock, [this] { return (jobs_.empty() && !busy_) || !worker_.joinable(); });
    return damage_;
}

void EntryVerifier::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The lock is held except while an entry is checked, so Add can queue more during a long
        // inflate. busy_ keeps Finish from returning between the pop and the result.
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        const Job job = jobs_.front();
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        std::string reason = check_.Check(job.fd, job.dataOffset, *job.entry);
        lock.lock();
        busy_ = false;
        // Only the first damage is recorded, and the queue is emptied so no further entry is
        // checked.
        if (!reason.empty() && !damage_) {
            damage_ = EntryDamage{*job.book, *job.name, std::move(reason)};
            jobs_.clear();
        }
        // Finish is woken only when the queue runs dry, either after the last job or after the
        // clear above.
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace epubmerge
