/*
 * Builds, while the joined archive is written, the records that let each book be given back as it
 * was. The constructor clears usable_ if any placed book's raw directory cannot be read, and from
 * then on every call but BeginBook records and writes nothing. For each book, BeginBook copies
 * every entry's directory fields, then Joined, Rekeyed and Upgraded note where entries went.
 * EndBook adds raw copies of entries that went nowhere or lack a patch, plus one stored entry of
 * the book's patches. Finish, after every other entry, attaches the written sums and adds the XML
 * records.
 */
#include "BookRecorder.h"

#include <zip.h>

#include <map>

#include "DocumentPatch.h"
#include "EntryStream.h"
#include "ZipDirectory.h"
#include "ZipReader.h"
#include "TextTools.h"

namespace epubmerge {
BookRecorder::BookRecorder(OutputArchive& out, const std::vector<Placement>& placements)
    : out_(out) {
    // Decided before the first book is written, so that no copy is kept for
    // records that would not be written.
    for (const auto& pl : placements) {
        // zip_get_num_entries gives -1 on failure; the count > 0 test keeps that from becoming a
        // huge unsigned bound.
        const zip_int64_t count = zip_get_num_entries(pl.book->Archive().Handle(), 0);
        for (std::uint64_t i = 0; count > 0 && i < static_cast<std::uint64_t>(count); ++i)
            if (!pl.book->RawEntry(i)) usable_ = false;
    }
}

void BookRecorder::BeginBook(const Placement& placement) {
    placement_ = &placement;
    // These three hold only the current book's state, so each book starts from empty.
    placed_.clear();
    unpatched_.clear();
    patches_.clear();
    const InputBook& book = *placement.book;
    RecordedBook recorded;
    recorded.file = FileName(book.Path());
    recorded.folder = placement.folder;
    recorded.keySource = book.Package().uniqueIdentifier;
    const zip_int64_t count = zip_get_num_entries(book.Archive().Handle(), 0);
    for (std::uint64_t i = 0; count > 0 && i < static_cast<std::uint64_t>(count); ++i) {
        const RawZipEntry* raw = book.RawEntry(i);
        if (!raw) break;  // then nothing is recorded (the constructor saw it)
        RecordedEntry e;
        e.name = raw->name;
        e.method = raw->method;
        e.flags = raw->flags;
        e.dosTime = raw->dosTime;
        e.dosDate = raw->dosDate;
        e.crc = raw->crc;
        e.compressedSize = raw->compressedSize;
        e.size = raw->size;
        e.externalAttributes = raw->externalAttributes;
        recorded.entries.push_back(std::move(e));
    }
    records_.books.push_back(std::move(recorded));
}

// Any entry passed to Joined, Rekeyed or Upgraded counts as placed, so EndBook keeps no raw copy
// of it unless it is unpatched; at() throws for an index past the book's recorded entries.
RecordedEntry& BookRecorder::Entry(std::uint64_t index) {
    placed_.insert(index);
    return records_.books.back().entries.at(index);
}

// For folder "book01" and index 7 with no suffix, this gives kRecordsFolder followed by
// "book01/7".
std::string BookRecorder::KeptName(std::uint64_t index, const char* suffix) const {
    return kRecordsFolder + placement_->folder + "/" + std::to_string(index) + suffix;
}

std::string BookRecorder::PatchesName() const {
    return kRecordsFolder + placement_->folder + "/patches.zst";
}

void BookRecorder::Joined(std::uint64_t index, const std::string& target) {
    if (usable_) Entry(index).at = target;
}

void BookRecorder::Rekeyed(std::uint64_t index, const std::string& target,
                           ObfuscationAlgorithm scheme) {
    if (!usable_) return;
    RecordedEntry& e = Entry(index);
    e.at = target;
    // Any scheme other than Idpf is recorded as "adobe".
    e.font = scheme == ObfuscationAlgorithm::Idpf ? "idpf" : "adobe";
}

std::optional<std::string> BookRecorder::PatchFor(std::uint64_t index,
                                                  const std::string& upgraded) const {
    if (!usable_) return std::nullopt;
    std::string original, problem, patch;
    // A document that cannot be read whole, reads with a problem, or fails to compress gives no
    // patch.
    if (!ReadWholeDocument(*placement_->book, index, original, problem) || !problem.empty() ||
        !MakeDocumentPatch(upgraded, original, patch))
        return std::nullopt;
    return patch;
}

void BookRecorder::Upgraded(std::uint64_t index, const std::string& target,
                            const std::string* patch) {
    if (!usable_) return;
    RecordedEntry& e = Entry(index);
    e.at = target;
    if (!patch) {
        unpatched_.insert(index);  // EndBook keeps the original
        return;
    }
    // Patches are appended in call order: a first patch of 40 bytes gets offset 0 and length 40,
    // and a following one of 25 bytes gets offset 40 and length 25.
    e.patch = PatchesName();
    e.patchOffset = patches_.size();
    e.patchLength = patch->size();
    patches_ += *patch;
}

void BookRecorder::EndBook() {
    if (!usable_) return;
    const InputBook& book = *placement_->book;
    RecordedBook& recorded = records_.books.back();
    for (std::uint64_t i = 0; i < recorded.entries.size(); ++i) {
        RecordedEntry& e = recorded.entries[i];
        // Skips entries that went somewhere with nothing more needed; unplaced entries and
        // upgraded ones without a patch get a raw copy. RawEntry(i) is non-null here, since
        // usable_ survived the constructor's check.
        if (placed_.count(i) && !unpatched_.count(i)) continue;
        e.kept = KeptName(i);
        out_.AddRawCopy(e.kept, book.Fd(), book.FileSize(), *book.RawEntry(i), book.Path());
    }
    // zstd's frames do not shrink further: stored, so that each patch can be
    // read where it lies.
    if (!patches_.empty()) out_.AddBuffer(PatchesName(), patches_, true);
    // Swapping with an empty string releases the buffer's memory, not only its contents, before
    // the next book.
    std::string().swap(patches_);
}

void BookRecorder::Finish(const std::string& identifier) {
    if (!usable_ || records_.books.empty()) return;
    records_.identifier = identifier;
    std::map<std::string, RecordedSum> written;
    for (const RawZipEntry& w : out_.Written())
        written[w.name] = RecordedSum{w.crc, w.size, w.compressedSize, w.method};
    std::set<std::string> named;
    for (auto& book : records_.books)
        for (auto& e : book.entries) {
            if (!e.at.empty()) e.atSum = written[e.at], named.insert(e.at);
            if (!e.patch.empty()) e.patchSum = written[e.patch], named.insert(e.patch);
            if (!e.kept.empty()) named.insert(e.kept);
        }
    // Anything written that no book entry names as at, patch or kept is the join's own; the
    // records entry itself is not written yet, so it is not among them.
    for (const auto& [name, sum] : written)
        if (!named.count(name)) records_.own.emplace_back(name, sum);
    out_.AddBuffer(kRecordsEntry, WriteBookRecords(records_), false);
}

}  // namespace epubmerge
