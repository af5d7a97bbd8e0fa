#pragma once

#include <zip.h>

#include <cstdint>
#include <string>

#include "Handles.h"

namespace epubmerge {

class InputBook;

// The largest document read whole: the document and what is made of it are
// both in memory at once. Real chapters are a few hundred kilobytes; the
// largest seen (Project Gutenberg's one-file books) a few megabytes.
inline constexpr std::uint64_t kMaxWholeDocument = 16 * 1024 * 1024;

// The decompressed content of one input entry, pulled in pieces, never past
// the size its header declares (a compression bomb inflates no further).
// The two kinds of entry that cannot be raw-copied derive from it; both keep
// memory flat whatever the entry's size.
class EntryStream {
  public:
    EntryStream(zip_t* input, std::uint64_t index);
    virtual ~EntryStream() = default;
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // Gives back how many bytes were put in buffer (0 at the end), -1 on failure.
    virtual long long Read(std::uint8_t* buffer, std::size_t capacity);
    // Gives back libzip's reason for the last failure.
    const std::string& Error() const { return error_; }

  protected:
    long long ReadInput(std::uint8_t* buffer, std::size_t capacity);
    void SetError(std::string error) { error_ = std::move(error); }
    std::uint64_t Position() const { return position_; }

  private:
    ZipFile file_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool checkedEnd_ = false;
    std::string error_;
};

// Reads a document of at most kMaxWholeDocument bytes whole into `text`;
// false when it is larger or libzip must read it (then `text` is untouched).
// On true, a non-empty `problem` says why the entry is damaged.
bool ReadWholeDocument(const InputBook& book, std::uint64_t index, std::string& text,
                       std::string& problem);

// Gives back the EPUB 3 manifest properties ("mathml", "scripted", "svg") an
// XHTML document needs by what it contains: an EPUB 2 book never declares
// them, and epubcheck wants them once the book is EPUB 3 (Calibre's EPUB 2
// title pages wrap their cover in <svg>). Empty when the entry cannot be read.
std::string ContentProperties(const InputBook& book, std::uint64_t index);

}  // namespace epubmerge
