#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EntrySources.h"
#include "Handles.h"
#include "RawZip.h"

namespace epubmerge {

// The joined book while it is being written: a temporary file beside the
// target, renamed over the target only by Commit(). Destroyed uncommitted, it
// leaves no trace and the target as it was.
class OutputArchive {
  public:
    // Creates the temporary file in target's folder; throws MergeError (OutputFailed).
    explicit OutputArchive(std::string target);
    ~OutputArchive();
    OutputArchive(const OutputArchive&) = delete;
    OutputArchive& operator=(const OutputArchive&) = delete;

    // Adds an entry holding `content`; stored uncompressed when `store`.
    void AddBuffer(const std::string& name, const std::string& content, bool store);
    // Adds an entry whose stored bytes are copied as they are from inputFd;
    // gives back false, having written nothing, when the entry is damaged.
    bool AddRawCopy(const std::string& name, int inputFd, std::uint64_t inputSize,
                    const RawZipEntry& entry);
    // Adds a deflated entry from a stream; throws DamagedEntry naming `book`
    // when the stream fails.
    void AddStream(const std::string& name, std::uint16_t dosTime, std::uint16_t dosDate,
                   EntryStream& stream, const std::string& book, const std::string& entry);
    // Writes the directory, flushes to disk and moves the book into place;
    // throws MergeError.
    void Commit();
    // Gives back how many bytes of the book have been written so far.
    std::uint64_t BytesWritten() const;

  private:
    [[noreturn]] void Fail(const std::string& what) const;

    std::string target_;
    std::string temporary_;
    UniqueFd fd_;
    std::unique_ptr<ZipWriter> writer_;
    bool committed_ = false;
};

}  // namespace epubmerge
