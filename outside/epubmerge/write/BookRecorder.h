#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "BookRecords.h"
#include "FontObfuscation.h"
#include "Joiner.h"
#include "OutputArchive.h"

namespace epubmerge {

// Keeps the records of the books as they are written into the joined book
// (BookRecords): each entry's place, a raw copy of what the join leaves out,
// the patches back to upgraded documents. A book whose directory the engine
// cannot read itself (libzip reads it) cannot be given back as it was: then
// the joined book gets no records at all, as before records existed.
class BookRecorder {
  public:
    // Records nothing unless every placed book's directory can be read.
    BookRecorder(OutputArchive& out, const std::vector<Placement>& placements);

    // A book's entries follow until EndBook().
    void BeginBook(const Placement& placement);
    // The entry at `index` went to `target` as it was stored.
    void Joined(std::uint64_t index, const std::string& target);
    // An obfuscated font went to `target`, re-keyed from the book's `scheme`.
    void Rekeyed(std::uint64_t index, const std::string& target, ObfuscationAlgorithm scheme);
    // An EPUB 2 document went to `target` upgraded; `patch` leads back to the
    // original (DocumentPatch). Without a patch the original is kept raw.
    void Upgraded(std::uint64_t index, const std::string& target, const std::string* patch);
    // Makes the patch back from `upgraded` to the document at `index`, when
    // the document can be read whole; else nothing.
    std::optional<std::string> PatchFor(std::uint64_t index, const std::string& upgraded) const;
    // Keeps a raw copy of each of the book's entries that went nowhere.
    void EndBook();
    // Adds the records to the joined book, with the sums of what was written;
    // call after every other entry. `identifier`: the joined book's.
    void Finish(const std::string& identifier);

  private:
    RecordedEntry& Entry(std::uint64_t index);
    std::string KeptName(std::uint64_t index, const char* suffix = "") const;
    std::string PatchesName() const;

    OutputArchive& out_;
    const Placement* placement_ = nullptr;
    BookRecords records_;
    std::set<std::uint64_t> placed_;
    std::set<std::uint64_t> unpatched_;  // upgraded, and kept raw for want of a patch
    std::string patches_;                // the book's patches, one after another
    bool usable_ = true;
};

}  // namespace epubmerge
