/*
 * Opens a joined book to give its books back, and refuses it unless the archive matches the
 * records it carries. The constructor reads the raw ZIP directory and builds `byName_`, a sorted
 * name index that `Entry()` searches. It then reads and parses the records entry and runs
 * `Check()`. Only after that does it open the `ZipReader` that font entries are streamed through.
 * `WriteBook` rebuilds one book entry by entry, in the records' order, and compares every written
 * entry's CRC and size with the records before handing back the uncommitted archive. `Inspect`
 * classifies a file by whether this whole construction succeeds.
 */
#include "Omnibus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "DocumentPatch.h"
#include "EntrySources.h"
#include "FontObfuscation.h"
#include "MergeError.h"
#include "OutputArchive.h"
#include "ZipReader.h"

namespace epubmerge {
namespace {

// Records, patches and upgraded documents are read whole; larger claims are
// no records the join wrote (it patches documents of at most 16 MB).
constexpr std::uint64_t kMaxWholeRead = 64u << 20;

// All four values must match. An entry rewritten with the same content but another method or
// compressed size therefore counts as changed.
bool SameSum(const RawZipEntry& e, const RecordedSum& sum) {
    return e.crc == sum.crc && e.size == sum.size && e.compressedSize == sum.compressedSize &&
           e.method == sum.method;
}

}  // namespace

Omnibus::Omnibus(const std::string& path) : path_(path) {
    fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // A failed open leaves `fd_` empty. `fstat` on the descriptor checks the file actually opened,
    // so a folder or pipe at `path` is refused as unreadable.
    if (!fd_ || fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw MergeError(ErrorCode::Unreadable, path_, "", "");
    // This size bounds every later read of entry data from `fd_`.
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
    // A joined book's directory is the engine's own writing: always readable
    // here. A thousand-book one holds some 100,000 entries.
    auto directory = ReadRawZipDirectory(fd_.Get(), 256u << 20);
    // When the raw directory cannot be read whole, the probe decides the error. Its constructor
    // throws the usual refusal for a file that is no ZIP archive, and a ZIP archive that opens
    // there is reported as not joined.
    if (!directory) {
        ZipReader probe(path_, path_);  // throws when it is no ZIP archive at all
        throw MergeError(ErrorCode::NotJoined, path_, "", "");
    }
    directory_ = std::move(*directory);
    // Most books a join reads are no joined books: they are told apart here.
    if (std::none_of(directory_.begin(), directory_.end(),
                     [](const RawZipEntry& e) { return e.name == kRecordsEntry; }))
        throw MergeError(ErrorCode::NotJoined, path_, "", "");
    // Each pair holds a name and its index in `directory_`. Sorting makes lookups binary searches
    // and puts duplicate names side by side for `Check()`.
    byName_.reserve(directory_.size());
    for (std::size_t i = 0; i < directory_.size(); ++i) byName_.emplace_back(directory_[i].name, i);
    std::sort(byName_.begin(), byName_.end());
    // Pairing the name with index 0 makes `lower_bound` land on the first pair of that name, since
    // equal names sort by index.
    const auto records = std::lower_bound(byName_.begin(), byName_.end(),
                                          std::make_pair(std::string(kRecordsEntry), std::size_t{0}));
    if (records == byName_.end() || records->first != kRecordsEntry)
        throw MergeError(ErrorCode::NotJoined, path_, "", "");
    const RawZipEntry& recordsEntry = directory_[records->second];
    std::string xml, problem;
    // The size is checked against the directory's claim before the entry is read whole.
    if (recordsEntry.size > kMaxWholeRead)
        throw MergeError(ErrorCode::ChangedAfterJoin, path_, kRecordsEntry,
                         "its records are larger than any join writes");
    if (!ReadWholeEntry(fd_.Get(), fileSize_, recordsEntry, xml, problem))
        throw MergeError(ErrorCode::ChangedAfterJoin, path_, kRecordsEntry, problem);
    auto parsed = ParseBookRecords(xml, problem);
    if (!parsed) throw MergeError(ErrorCode::ChangedAfterJoin, path_, "", problem);
    records_ = std::move(*parsed);
    // `Check()` must run before `archive_` is opened and before any `Entry()` lookup, because
    // `Entry()` assumes every recorded name exists.
    Check();
    archive_ = std::make_unique<ZipReader>(path_, path_);
}

Omnibus::~Omnibus() = default;

// Builds and drops a full `Omnibus`. Only `ChangedAfterJoin` counts as `Changed`, with `reason`
// like "entry: message". Every other refusal (not joined, unreadable, no ZIP) is `Plain`, so the
// later join reports it in its own words.
Omnibus::Kind Omnibus::Inspect(const std::string& path, std::string& reason) {
    try {
        Omnibus omnibus(path);
        return Kind::Intact;
    } catch (const MergeError& e) {
        if (e.Code() != ErrorCode::ChangedAfterJoin) return Kind::Plain;
        reason = (e.Entry().empty() ? "" : e.Entry() + ": ") + e.Message();
        return Kind::Changed;
    } catch (const std::exception&) {
        return Kind::Plain;  // the join itself says what is wrong with it
    }
}

// A binary search over `byName_`. The name must be one the records give; there is no not-found
// case here.
const RawZipEntry& Omnibus::Entry(const std::string& name) const {
    const auto found = std::lower_bound(byName_.begin(), byName_.end(),
                                        std::make_pair(name, std::size_t{0}));
    // Check() made sure every name the records give is there.
    return directory_[found->second];
}

// Builds a name-to-sum map from the records and requires a one-to-one match with the directory.
// Each archive entry, apart from the records entry, must appear in the map with the same sum and
// is then erased. Whatever remains is named in the records but missing from the archive. A
// duplicate archive name is caught first, as adjacent equal pairs in `byName_`.
void Omnibus::Check() {
    auto changed = [&](const std::string& entry, const std::string& why) {
        throw MergeError(ErrorCode::ChangedAfterJoin, path_, entry, why);
    };
    for (std::size_t i = 1; i < byName_.size(); ++i)
        if (byName_[i].first == byName_[i - 1].first)
            changed(byName_[i].first, "the archive holds it twice");
    std::map<std::string, RecordedSum> expected;
    auto expect = [&](const std::string& name, const RecordedSum& sum) {
        if (!expected.emplace(name, sum).second)
            changed(name, "its records name it twice");
    };
    std::set<std::string> patches;
    for (const auto& [name, sum] : records_.own) expect(name, sum);
    for (const auto& book : records_.books) {
        for (const auto& e : book.entries) {
            if (!e.at.empty()) expect(e.at, e.atSum);
            // A book's patches share one entry.
            if (!e.patch.empty() && !patches.insert(e.patch).second) {
                // A later mention of an already-seen patch entry only has to give the same CRC as
                // the first.
                if (expected.count(e.patch) && expected[e.patch].crc != e.patchSum.crc)
                    changed(e.patch, "its records give it two CRCs");
            } else if (!e.patch.empty()) {
                // The first mention must say stored (method 0, equal sizes), because `ReadPatch`
                // reads the patch bytes straight from the file at an offset within the entry's
                // data.
                if (e.patchSum.method != 0 || e.patchSum.size != e.patchSum.compressedSize)
                    changed(e.patch, "its records say it is compressed");
                expect(e.patch, e.patchSum);
            }
            // A kept entry holds the book's original bytes as they were, so its expected sum is
            // the book entry's own.
            if (!e.kept.empty())
                expect(e.kept, RecordedSum{e.crc, e.size, e.compressedSize, e.method});
            // Patched documents are rebuilt in memory. An original, upgraded form or patch above
            // 64 MB is refused here rather than read.
            if (!e.patch.empty() && (e.size > kMaxWholeRead || e.atSum.size > kMaxWholeRead ||
                                     e.patchLength > kMaxWholeRead))
                changed(e.at, "its records are larger than any join writes");
        }
    }
    for (const auto& e : directory_) {
        if (e.name == kRecordsEntry) continue;
        const auto found = expected.find(e.name);
        if (found == expected.end()) changed(e.name, "it is not in the book's records");
        if (!SameSum(e, found->second)) changed(e.name, "it is not as the join wrote it");
        expected.erase(found);
    }
    // Only the first missing name, in name order, is reported.
    if (!expected.empty()) changed(expected.begin()->first, "it is missing");
}

// `LocateEntryData` gives where the stored entry's data begins. The patch is the `patchLength`
// bytes starting `patchOffset` past that point.
bool Omnibus::ReadPatch(const RecordedEntry& e, std::string& patch, std::string& problem) const {
    std::vector<std::uint8_t> scratch;
    const RawZipEntry& bundle = Entry(e.patch);
    const auto data = LocateEntryData(fd_.Get(), fileSize_, bundle, scratch, problem);
    if (!data) return false;
    // Check() holds the patch within the stored entry's bytes.
    patch.resize(static_cast<std::size_t>(e.patchLength));
    // A short or failed read gives false, with the reason in `problem`.
    if (!PreadAll(fd_.Get(), patch.data(), patch.size(), *data + e.patchOffset)) {
        problem = "its patch cannot be read";
        return false;
    }
    return true;
}

std::unique_ptr<OutputArchive> Omnibus::WriteBook(
    std::size_t index, const std::string& target,
    const std::function<void(std::uint64_t)>& written) const {
    // `at()` throws `std::out_of_range` for an index past the last book.
    const RecordedBook& book = records_.books.at(index);
    // The joined book's fonts are all keyed from the records' identifier with the IDPF algorithm.
    const FontObfuscation joinedKey =
        FontObfuscation::ForBook(ObfuscationAlgorithm::Idpf, records_.identifier);
    auto archive = std::make_unique<OutputArchive>(target);
    OutputArchive& out = *archive;
    for (const RecordedEntry& e : book.entries) {
        // Set before each add, so the written entry carries the book's own flags and external
        // attributes.
        out.KeepLookOfNextEntry(e.flags, e.externalAttributes);
        if (!e.kept.empty()) {
            out.AddRawCopy(e.name, fd_.Get(), fileSize_, Entry(e.kept), path_);
        } else if (!e.patch.empty()) {
            std::string upgraded, patch, original, problem;
            // Any step that fails names the upgraded entry `e.at` in a `ChangedAfterJoin`.
            // `e.size` is the length the patched result must have.
            if (!ReadWholeEntry(fd_.Get(), fileSize_, Entry(e.at), upgraded, problem) ||
                !ReadPatch(e, patch, problem) ||
                !ApplyDocumentPatch(upgraded, patch, e.size, original, problem))
                throw MergeError(ErrorCode::ChangedAfterJoin, path_, e.at, problem);
            out.AddDocument(e.name, e.dosTime, e.dosDate, original);
        } else if (!e.font.empty()) {
            const FontObfuscation ownKey = FontObfuscation::ForBook(
                e.font == "idpf" ? ObfuscationAlgorithm::Idpf : ObfuscationAlgorithm::Adobe,
                book.keySource);
            const auto at = archive_->Locate(e.at);
            // An invalid key on either side, or a font entry the reader cannot find, refuses the
            // book.
            if (!ownKey.Valid() || !joinedKey.Valid() || !at)
                throw MergeError(ErrorCode::ChangedAfterJoin, path_, e.at,
                                 "its font key cannot be made again");
            // The font is streamed from the joined entry with both keys, so that it comes out
            // keyed for the book itself. The CRC check below confirms the result.
            RekeyedFontStream stream(archive_->Handle(), *at, joinedKey, ownKey);
            out.AddStream(e.name, e.dosTime, e.dosDate, stream, path_, e.at);
        } else {
            // An entry the join left untouched is copied as it lies in the joined book.
            out.AddRawCopy(e.name, fd_.Get(), fileSize_, Entry(e.at), path_);
        }
        // Reports this book's running byte total after each entry.
        written(out.BytesWritten());
    }
    // The last look before the book takes its name: every entry's content
    // is the book's own, by its CRC and size.
    const std::vector<RawZipEntry> done = out.Written();
    // `at(i)` throws if fewer entries were written than the records list. Each entry's CRC and
    // size must equal what the book held before its join.
    for (std::size_t i = 0; i < book.entries.size(); ++i)
        if (done.at(i).crc != book.entries[i].crc || done[i].size != book.entries[i].size)
            throw MergeError(ErrorCode::ChangedAfterJoin, path_, book.entries[i].name,
                             "it does not come out as it went in");
    // Nothing is in place yet: the file takes its name only when the caller commits it.
    return archive;
}

}  // namespace epubmerge
