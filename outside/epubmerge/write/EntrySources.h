#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Epub2Document.h"
#include "FontObfuscation.h"
#include "Handles.h"
#include "EntryStream.h"
#include "InputBook.h"

namespace epubmerge {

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
    const std::string& NotUpgraded() const { return upgraded_.notUpgraded; }

  private:
    UpgradedDocument upgraded_;
    std::size_t pendingPos_ = 0;
    bool streamRest_ = false;  // past the upgraded text, the entry's own bytes
    bool failed_ = false;
};

}  // namespace epubmerge
