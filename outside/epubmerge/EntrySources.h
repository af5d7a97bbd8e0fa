#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>

#include "FontObfuscation.h"
#include "Handles.h"

namespace epubmerge {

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
    std::uint64_t Position() const { return position_; }

  private:
    ZipFile file_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool checkedEnd_ = false;
    std::string error_;
};

// A font with its obfuscated head re-keyed: `from` undoes the book's key,
// `to` applies the joined book's.
class RekeyedFontStream : public EntryStream {
  public:
    RekeyedFontStream(zip_t* input, std::uint64_t index, const FontObfuscation& from,
                      const FontObfuscation& to);
    long long Read(std::uint8_t* buffer, std::size_t capacity) override;

  private:
    FontObfuscation from_, to_;
};

// An EPUB 2 content document with its head upgraded for EPUB 3 (see
// UpgradeEpub2Head) and every later byte unchanged.
class UpgradedDocumentStream : public EntryStream {
  public:
    UpgradedDocumentStream(zip_t* input, std::uint64_t index);
    long long Read(std::uint8_t* buffer, std::size_t capacity) override;
    // Gives back true when the head declares entities the upgrade had to keep.
    bool KeptInternalSubset() const { return keptInternalSubset_; }

  private:
    std::optional<std::string> pending_;  // the upgraded head, then nothing
    std::size_t pendingPos_ = 0;
    bool keptInternalSubset_ = false;
    bool failed_ = false;
};

// Gives back the EPUB 3 manifest properties ("mathml", "scripted", "svg") an
// XHTML document needs by what it contains: an EPUB 2 book never declares
// them, and epubcheck wants them once the book is EPUB 3 (Calibre's EPUB 2
// title pages wrap their cover in <svg>). Empty when the entry cannot be read.
std::string ContentProperties(zip_t* input, std::uint64_t index);

}  // namespace epubmerge
