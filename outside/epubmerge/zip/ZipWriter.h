#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EntryCheck.h"
#include "ZipFormat.h"
#include "ZipDirectory.h"

struct libdeflate_compressor;

namespace epubmerge {

class BlockWriter;

// Deflates `content` whole at libdeflate's fastest level into `deflated`,
// allocating `compressor` on first use (the caller frees it); false when out
// of memory.
bool DeflateWhole(libdeflate_compressor*& compressor, const std::string& content,
                  std::string& deflated);

// Writes a ZIP archive front to back. libzip would do, but it pushes every
// copied byte through an 8 KB buffer and re-checksums stored entries; reading
// the stored bytes straight into the blocks a worker writes (BlockWriter), and
// copying large ones in the kernel (copy_file_range), is what keeps a join of
// 300 MB of books close to the time `cp` takes.
class ZipWriter {
  public:
    // Pulls the next piece of an entry's content; 0 at the end, -1 on failure.
    using Pull = std::function<long long(std::uint8_t* buffer, std::size_t capacity)>;

    explicit ZipWriter(int fd);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Gives back false (errno set) when writing fails.
    bool AddBuffer(const std::string& name, const std::string& content, bool store);
    enum class RawResult { Copied, BadEntry, WriteFailed };
    // Copies the entry's stored bytes; BadEntry (nothing written, `problem`
    // says why) when its local header does not match its directory entry or
    // its data lies outside the file or over the next record. On Copied, the
    // bytes are checked against the entry's sizes and CRC on the way (see
    // Damage()); `entry` and `book` must outlive the writer. The checks hold
    // what they read of inputFd themselves (a large entry's through a
    // duplicate descriptor), so inputFd may be closed once AddRaw returns.
    RawResult AddRaw(const std::string& name, int inputFd, std::uint64_t inputSize,
                     const RawZipEntry& entry, const std::string& book, std::string& problem);
    // Adds a deflated entry holding `content`, whole; false when writing fails.
    bool AddDeflated(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                     const std::string& content);
    // Adds an entry already deflated (DeflateWhole): `size` bytes with CRC `crc`.
    bool AddDeflated(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                     std::uint32_t crc, std::uint64_t size, const std::string& deflated);
    // Deflates what pull gives; false with `pullFailed` set when pull failed.
    bool AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                   const Pull& pull, bool& pullFailed);
    // Writes the central directory and waits until every byte is written
    // (the checks may still be running); false (errno set) when writing fails.
    bool Finish();
    // True once a copied entry has been found damaged.
    bool Damaged() const;
    // Gives back false, errno set, once a write, or a check on another
    // thread, has failed; then Damage() may not have seen every copied entry.
    bool NoFailure();
    // Waits for the checks of the copied entries and gives back the first
    // damaged one, if any.
    std::optional<EntryDamage> Damage();
    // Gives back how many bytes of the archive have been written so far.
    std::uint64_t Offset() const { return offset_; }
    // Gives back the entries written so far, as their directory describes them.
    std::vector<RawZipEntry> Written() const;
    // The next entry added carries these general purpose flags (but for the
    // data descriptor's, since its sizes go in its header) and external
    // attributes instead of the writer's own: a book split from a joined one
    // gives its entries back as its own archive had them.
    void KeepLookOfNextEntry(std::uint16_t flags, std::uint32_t externalAttributes);

  private:
    struct Central {
        std::string name;
        std::uint16_t flags, method, dosTime, dosDate;
        std::uint32_t crc;
        std::uint64_t compressedSize, size, offset;
        std::uint32_t external = kUnixRegularFileAttributes;
    };
    struct Look {
        std::uint16_t flags;
        std::uint32_t external;
    };
    // Applies the look KeepLookOfNextEntry asked for, once.
    void Stamp(Central& c);
    bool WriteAll(const void* data, std::size_t length);
    bool Flush();
    bool WriteLocalHeader(const Central& c, bool zip64Sizes);
    static std::string LocalHeader(const Central& c, bool zip64Sizes);
    static std::uint16_t NameFlags(const std::string& name);
    RawResult CopyIntoBlock(const Central& c, bool zip64, int inputFd, std::uint64_t dataOffset,
                            const RawZipEntry& e, const std::string& book, std::string& problem);
    // Copies a large entry's bytes from inputFd straight to the file.
    bool CopyPastBlocks(int inputFd, std::uint64_t dataOffset, std::uint64_t length);
    // Deflates what pull gives after c's header; sets c's sizes and CRC.
    bool DeflateStream(const Pull& pull, Central& c, bool& pullFailed);
    bool PatchLocalHeader(const Central& c);
    static std::string CentralRecord(const Central& c);
    // The end records for a directory at dirOffset; `at` is where they go.
    static std::string EndRecords(std::uint64_t dirOffset, std::uint64_t dirSize,
                                  std::uint64_t count, std::uint64_t at);
    bool Deflate(const std::string& content, std::string& data);

    int fd_;
    std::uint64_t offset_ = 0;  // where the next byte goes, in a block or not
    // Headers and small entries gather in blocks: an EPUB holds thousands of
    // entries of a few KB, and two system calls for each would cost more
    // than the copying itself.
    std::unique_ptr<BlockWriter> blocks_;
    std::uint64_t blockStart_ = 0;  // where the current block's first byte goes
    std::vector<std::uint8_t> scratch_;
    std::vector<Central> central_;
    libdeflate_compressor* compressor_ = nullptr;
    std::optional<Look> nextLook_;
};

// Gives back `t` (local time) in the ZIP format's DOS fields; false, the
// fields untouched, when it falls outside the years they hold (1980-2107).
bool DosTimeOf(std::time_t t, std::uint16_t& dosTime, std::uint16_t& dosDate);
// Gives back the current time in the ZIP format's DOS fields.
void DosNow(std::uint16_t& dosTime, std::uint16_t& dosDate);

}  // namespace epubmerge
