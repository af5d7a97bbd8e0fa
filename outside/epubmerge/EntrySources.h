#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Epub2Document.h"
#include "FontObfuscation.h"
#include "Handles.h"
#include "InputBook.h"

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
    void SetError(std::string error) { error_ = std::move(error); }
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

// An EPUB 2 content document upgraded for EPUB 3 (see UpgradeEpub2Document).
// It is read whole, one document at a time (with libdeflate where the
// engine can read the entry itself; see ReadWholeDocument): the rewrite needs every id of the
// document before its first <a name>, and the result is checked before a
// byte of it is written. A document larger than any real chapter only has its
// head upgraded and the rest streamed.
class UpgradedDocumentStream : public EntryStream {
  public:
    // `title` stands in for an empty <title>, which HTML does not allow.
    UpgradedDocumentStream(const InputBook& book, std::uint64_t index, const std::string& title);
    long long Read(std::uint8_t* buffer, std::size_t capacity) override;
    // The whole upgraded document, when it was upgraded whole (else Read()
    // gives it in pieces).
    const std::string* Whole() const {
        return failed_ || streamRest_ ? nullptr : &upgraded_.text;
    }
    // What EPUB 3 does not allow and the upgrade kept as it was.
    const std::set<std::string>& Kept() const { return upgraded_.kept; }
    // Why the document is not well-formed XML; empty when it is.
    const std::string& NotWellFormed() const { return upgraded_.notWellFormed; }

  private:
    UpgradedDocument upgraded_;
    std::size_t pendingPos_ = 0;
    bool streamRest_ = false;  // past the upgraded text, the entry's own bytes
    bool failed_ = false;
};

// Gives back the EPUB 3 manifest properties ("mathml", "scripted", "svg") an
// XHTML document needs by what it contains: an EPUB 2 book never declares
// them, and epubcheck wants them once the book is EPUB 3 (Calibre's EPUB 2
// title pages wrap their cover in <svg>). Empty when the entry cannot be read.
std::string ContentProperties(const InputBook& book, std::uint64_t index);

}  // namespace epubmerge
