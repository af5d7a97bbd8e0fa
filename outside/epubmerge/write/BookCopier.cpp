#include "BookCopier.h"

#include <zip.h>

#include <optional>
#include <set>
#include <thread>

#include "BookRecorder.h"
#include "EntrySources.h"
#include "Epub2StyleSheet.h"
#include "SafeText.h"
#include "UpgradeAhead.h"
#include "ZipReader.h"
#include "ZipWriter.h"

namespace epubmerge {
namespace {

// The entries of a book that belong to its container rather than to the book:
// the joined book has its own mimetype, container, and encryption list.
bool IsContainerEntry(const std::string& name) {
    return name == "mimetype" || name.rfind("META-INF/", 0) == 0;
}

void EntryTime(zip_t* in, std::uint64_t index, const RawZipEntry* raw, std::uint16_t& dosTime,
               std::uint16_t& dosDate) {
    if (raw) {
        dosTime = raw->dosTime;
        dosDate = raw->dosDate;
        return;
    }
    DosNow(dosTime, dosDate);
    zip_stat_t st;
    if (zip_stat_index(in, index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME))
        DosTimeOf(st.mtime, dosTime, dosDate);  // a time DOS cannot hold keeps the current one
}

// One book on its way into the joined book: what it upgrades, what it has
// written and what its warnings will say.
class BookWriter {
  public:
    BookWriter(OutputArchive& out, const Placement& placement, bool epub3,
               const FontObfuscation& newKey, std::vector<std::string>& obfuscated,
               BookRecorder* recorder)
        : out_(out),
          pl_(placement),
          book_(*placement.book),
          in_(book_.Archive().Handle()),
          newKey_(newKey),
          obfuscated_(obfuscated),
          recorder_(recorder) {
        if (epub3 && book_.Package().majorVersion < 3)
            for (const auto& item : book_.Package().manifest) {
                if (item.link.external) continue;
                if (item.mediaType == "application/xhtml+xml") upgrade_.insert(item.link.path);
                if (item.mediaType == "text/css") styleSheets_.insert(item.link.path);
            }
        StartUpgrades();
    }

    void Write(Warnings& warnings, const std::function<void()>& entryWritten) {
        if (recorder_) recorder_->BeginBook(pl_);
        const zip_int64_t count = zip_get_num_entries(in_, 0);
        for (zip_int64_t i = 0; i < count; ++i)
            if (WriteEntry(static_cast<std::uint64_t>(i), warnings)) entryWritten();
        if (recorder_) recorder_->EndBook();
        if (recompressed_) warnings.emplace_back(ErrorCode::Recompressed, book_.Path(), "", "");
        if (!upgradeReport_.Empty())
            warnings.emplace_back(ErrorCode::ContentUpgrade, book_.Path(), "",
                                  upgradeReport_.Text());
    }

  private:
    // EPUB 2 content documents going into EPUB 3 are upgraded ahead of the
    // copy, in the book's entry order.
    void StartUpgrades() {
        if (upgrade_.empty()) return;
        std::vector<std::uint64_t> documents;
        const zip_int64_t count = zip_get_num_entries(in_, 0);
        for (zip_int64_t i = 0; i < count; ++i)
            if (const char* raw = zip_get_name(in_, static_cast<std::uint64_t>(i), 0))
                if (upgrade_.count(raw)) documents.push_back(static_cast<std::uint64_t>(i));
        ahead_.emplace(book_, std::move(documents), book_.Package().title,
                       std::thread::hardware_concurrency(), recorder_ != nullptr);
    }

    // Gives back true when the entry went into the joined book.
    bool WriteEntry(std::uint64_t index, Warnings& warnings) {
        const char* raw = zip_get_name(in_, index, 0);
        if (!raw) return false;
        const std::string name = raw;
        if (name.empty() || name.back() == '/' || IsContainerEntry(name)) return false;
        // The book's own package document is superseded by the joined one;
        // copied, it would only be a file no manifest declares.
        if (name == book_.Package().entry) return false;
        if (!IsSafeEntryName(name)) {
            warnings.emplace_back(ErrorCode::UnsafeEntryName, book_.Path(), name, "");
            return false;
        }
        if (!written_.insert(name).second) {
            warnings.emplace_back(ErrorCode::DuplicateEntry, book_.Path(), name, "");
            return false;
        }
        Copy(index, name);
        return true;
    }

    void Copy(std::uint64_t index, const std::string& name) {
        const std::string target = pl_.folder + "/" + name;
        const RawZipEntry* rawEntry = book_.RawEntry(index);
        std::uint16_t dosTime = 0, dosDate = 0;
        EntryTime(in_, index, rawEntry, dosTime, dosDate);
        if (const FontObfuscation* key = book_.ObfuscationOf(name)) {
            RekeyedFontStream stream(in_, index, *key, newKey_);
            out_.AddStream(target, dosTime, dosDate, stream, book_.Path(), name);
            obfuscated_.push_back(target);
            if (recorder_) recorder_->Rekeyed(index, target, book_.ObfuscationSchemeOf(name));
        } else if (upgrade_.count(name)) {
            CopyUpgraded(index, name, target, dosTime, dosDate);
        } else if (std::string css; styleSheets_.count(name) && StyleSheetToUpgrade(index, css)) {
            out_.AddDocument(target, dosTime, dosDate, css);
            // A rewritten style sheet goes back the way an upgraded document does.
            if (recorder_) {
                const std::optional<std::string> patch = recorder_->PatchFor(index, css);
                recorder_->Upgraded(index, target, patch ? &*patch : nullptr);
            }
        } else if (rawEntry) {
            out_.AddRawCopy(target, book_.Fd(), book_.FileSize(), *rawEntry, book_.Path());
            if (recorder_) recorder_->Joined(index, target);
        } else {
            // An archive whose directory we cannot read ourselves or an
            // entry compressed with a method EPUB does not allow: libzip
            // may still read it.
            EntryStream stream(in_, index);
            out_.AddStream(target, dosTime, dosDate, stream, book_.Path(), name);
            recompressed_ = true;
        }
    }

    // Reads one of the book's style sheets and gives back true with `css` set
    // to its upgraded form when a selector changes (the upgraded documents'
    // renamed elements and retired attributes); false leaves the entry to be
    // copied as it is (nothing to change, too large, or unreadable here).
    bool StyleSheetToUpgrade(std::uint64_t index, std::string& css) {
        std::string text, problem;
        if (!ReadWholeDocument(book_, index, text, problem) || !problem.empty()) return false;
        bool changed = false;
        css = UpgradeEpub2StyleSheet(text, &changed);
        return changed;
    }

    void CopyUpgraded(std::uint64_t index, const std::string& name, const std::string& target,
                      std::uint16_t dosTime, std::uint16_t dosDate) {
        if (auto done = ahead_->Take(index)) {
            if (!done->error.empty())
                throw MergeError(ErrorCode::DamagedEntry, book_.Path(), name, done->error);
            out_.AddDocument(target, dosTime, dosDate, done->crc, done->size, done->deflated);
            upgradeReport_.Add(name, done->kept, done->notWellFormed, done->notUpgraded);
            if (recorder_)
                recorder_->Upgraded(index, target, done->patch.empty() ? nullptr : &done->patch);
            return;
        }
        UpgradedDocumentStream stream(book_, index, book_.Package().title);
        std::optional<std::string> patch;
        if (const std::string* whole = stream.Whole()) {
            out_.AddDocument(target, dosTime, dosDate, *whole);
            if (recorder_) patch = recorder_->PatchFor(index, *whole);
        } else {
            out_.AddStream(target, dosTime, dosDate, stream, book_.Path(), name);
        }
        if (recorder_) recorder_->Upgraded(index, target, patch ? &*patch : nullptr);
        upgradeReport_.Add(name, stream.Kept(), stream.NotWellFormed(), stream.NotUpgraded());
    }

    OutputArchive& out_;
    const Placement& pl_;
    const InputBook& book_;
    zip_t* in_;
    const FontObfuscation& newKey_;
    std::vector<std::string>& obfuscated_;
    BookRecorder* recorder_;  // null: no records kept
    std::set<std::string> upgrade_;  // EPUB 2 content documents going into EPUB 3
    // and their book's style sheets, whose selectors must find what the
    // upgrade renamed or retired
    std::set<std::string> styleSheets_;
    std::optional<UpgradeAhead> ahead_;
    std::set<std::string> written_;
    bool recompressed_ = false;
    Epub2UpgradeReport upgradeReport_;
};

}  // namespace

void WriteBooks(OutputArchive& out, const std::vector<Placement>& placements, bool epub3,
                const std::string& uniqueIdentifier, Warnings& warnings,
                std::vector<std::string>& obfuscated, const std::function<void()>& entryWritten,
                BookRecorder* recorder) {
    const FontObfuscation newKey =
        FontObfuscation::ForBook(ObfuscationAlgorithm::Idpf, uniqueIdentifier);
    for (const auto& pl : placements)
        BookWriter(out, pl, epub3, newKey, obfuscated, recorder).Write(warnings, entryWritten);
}

}  // namespace epubmerge
