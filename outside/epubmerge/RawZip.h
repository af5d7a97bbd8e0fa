#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace epubmerge {

// Where one entry's stored bytes lie in its archive, read from the central
// directory and the local header. A raw copy needs nothing else.
struct RawZipEntry {
    std::string name;  // as stored, undecoded
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeaderOffset = 0;
    // Where the next record of the archive begins (the next local header in
    // file order, else the central directory): the entry's data must end
    // before it. Entries whose data overlap (a bomb's trick) give themselves
    // away here.
    std::uint64_t nextRecord = 0;
};

// Gives back the entries of the ZIP archive open on fd, in central directory
// order (libzip's index order), or nothing when the directory cannot be read.
// Local headers are read only when the entry is copied: one read then brings
// the header and a small entry's bytes together.
// A central directory larger than maxDirectory is not read: for a book's it
// would be hostile (libzip reads the book anyway).
std::optional<std::vector<RawZipEntry>> ReadRawZipDirectory(int fd,
                                                            std::uint64_t maxDirectory = 16u << 20);

// Writes a ZIP archive front to back. libzip would do, but it pushes every
// copied byte through an 8 KB buffer and re-checksums stored entries; copying
// the stored bytes in the kernel (copy_file_range) is what keeps a join of
// 300 MB of books close to the time `cp` takes.
class ZipWriter {
  public:
    // Pulls the next piece of an entry's content; 0 at the end, -1 on failure.
    using Pull = std::function<long long(std::uint8_t* buffer, std::size_t capacity)>;

    explicit ZipWriter(int fd);

    // Gives back false (errno set) when writing fails.
    bool AddBuffer(const std::string& name, const std::string& content, bool store);
    enum class RawResult { Copied, BadEntry, WriteFailed };
    // Copies the entry's stored bytes; BadEntry (nothing written, `problem`
    // says why) when its local header does not match its directory entry or
    // its data lies outside the file or over the next record. On Copied,
    // dataOffset tells where the data lay in the input, for a check of it.
    RawResult AddRaw(const std::string& name, int inputFd, std::uint64_t inputSize,
                     const RawZipEntry& entry, std::uint64_t& dataOffset, std::string& problem);
    // Deflates what pull gives; false with `pullFailed` set when pull failed.
    bool AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                   const Pull& pull, bool& pullFailed);
    // Writes the central directory; false when writing fails.
    bool Finish();
    // Gives back how many bytes of the archive have been written so far.
    std::uint64_t Offset() const { return offset_; }
    // Gives back the entries written so far, as their directory describes them.
    std::vector<RawZipEntry> Written() const;

  private:
    struct Central {
        std::string name;
        std::uint16_t flags, method, dosTime, dosDate;
        std::uint32_t crc;
        std::uint64_t compressedSize, size, offset;
    };
    bool WriteOut(const std::uint8_t* data, std::size_t length);
    bool WriteAll(const void* data, std::size_t length);
    bool Flush();
    void StartWriteback();
    bool WriteLocalHeader(const Central& c, bool zip64Sizes);
    static std::string LocalHeader(const Central& c, bool zip64Sizes);
    static std::uint16_t NameFlags(const std::string& name);

    int fd_;
    std::uint64_t offset_ = 0;         // where the next byte goes, buffered or not
    std::uint64_t writebackFrom_ = 0;  // written bytes before this are on their way to disk
    // Headers and small entries gather here: an EPUB holds thousands of
    // entries of a few KB, and two system calls for each would cost more
    // than the copying itself.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::vector<std::uint8_t> scratch_;
    std::vector<Central> central_;
};

// Gives back the current time in the ZIP format's DOS fields.
void DosNow(std::uint16_t& dosTime, std::uint16_t& dosDate);

}  // namespace epubmerge
