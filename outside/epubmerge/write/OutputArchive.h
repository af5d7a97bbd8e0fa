#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "ZipWriter.h"

namespace epubmerge {

class EntryStream;

// The joined book while it is being written (see OutputFile for where it
// goes until Commit()). Destroyed uncommitted, it leaves no trace and the
// target as it was.
class OutputArchive {
  public:
    // Creates the file in target's folder; throws MergeError (OutputFailed).
    explicit OutputArchive(std::string target);
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    // Adds an entry holding `content`; stored uncompressed when `store`. An
    // XML document (by its name) that is not well-formed UTF-8 is a fault of
    // the join: it throws OutputFailed rather than be written.
    void AddBuffer(const std::string& name, const std::string& content, bool store);
    // Adds an entry whose stored bytes are copied as they are from inputFd,
    // and checks them against the entry's sizes and CRC; throws DamagedEntry
    // naming `book` and `entry.name` when they disagree (now, or at the
    // latest in Commit()). `book` and `entry` must outlive the archive.
    void AddRawCopy(const std::string& name, int inputFd, std::uint64_t inputSize,
                    const RawZipEntry& entry, const std::string& book);
    // Adds a deflated entry holding `content`, a document read whole.
    void AddDocument(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                     const std::string& content);
    // Adds an entry already deflated whole (UpgradeAhead).
    void AddDocument(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                     std::uint32_t crc, std::uint64_t size, const std::string& deflated);
    // Adds a deflated entry from a stream; throws DamagedEntry naming `book`
    // when the stream fails.
    void AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                   EntryStream& stream, const std::string& book, const std::string& entry);
    // Writes the directory, waits for the checks of the copied entries,
    // reads the whole archive's structure back, flushes it to disk and moves
    // the book into place; throws MergeError.
    void Commit();
    // Gives back how many bytes of the book have been written so far.
    std::uint64_t BytesWritten() const;
    // Gives back the entries written so far, as their directory describes them.
    std::vector<RawZipEntry> Written() const { return writer_.Written(); }
    // The next entry added keeps these flags and attributes (ZipWriter's).
    void KeepLookOfNextEntry(std::uint16_t flags, std::uint32_t externalAttributes) {
        writer_.KeepLookOfNextEntry(flags, externalAttributes);
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const;
    void ThrowIfDamaged();

    OutputFile file_;
    ZipWriter writer_;
};

}  // namespace epubmerge
