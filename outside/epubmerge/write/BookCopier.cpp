#include "BookCopier.h"

#include <zip.h>

#include <ctime>
#include <optional>
#include <set>

#include "BookRecorder.h"
#include "EntrySources.h"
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
    if (zip_stat_index(in, index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)) {
        std::tm tm{};
        localtime_r(&st.mtime, &tm);
        if (tm.tm_year >= 80) {
            dosTime =
                static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
            dosDate = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) |
                                                 tm.tm_mday);
        }
    }
}

}  // namespace

void WriteBooks(OutputArchive& out, const std::vector<Placement>& placements, bool epub3,
                const std::string& uniqueIdentifier, Warnings& warnings,
                std::vector<std::string>& obfuscated, const std::function<void()>& entryWritten,
                BookRecorder* recorder) {
    const FontObfuscation newKey =
        FontObfuscation::ForBook(ObfuscationAlgorithm::Idpf, uniqueIdentifier);
    for (const auto& pl : placements) {
        const InputBook& book = *pl.book;
        if (recorder) recorder->BeginBook(pl);
        zip_t* in = book.Archive().Handle();
        std::set<std::string> upgrade;  // EPUB 2 content documents going into EPUB 3
        if (epub3 && book.Package().majorVersion < 3)
            for (const auto& item : book.Package().manifest)
                if (!item.link.external && item.mediaType == "application/xhtml+xml")
                    upgrade.insert(item.link.path);
        std::set<std::string> written;
        bool recompressed = false;
        Epub2UpgradeReport upgradeReport;
        const zip_int64_t count = zip_get_num_entries(in, 0);
        std::optional<UpgradeAhead> ahead;
        if (!upgrade.empty()) {
            std::vector<std::uint64_t> documents;
            for (zip_int64_t i = 0; i < count; ++i)
                if (const char* raw = zip_get_name(in, static_cast<std::uint64_t>(i), 0))
                    if (upgrade.count(raw)) documents.push_back(static_cast<std::uint64_t>(i));
            ahead.emplace(book, std::move(documents), book.Package().title, recorder != nullptr);
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<std::uint64_t>(i);
            const char* raw = zip_get_name(in, index, 0);
            if (!raw) continue;
            const std::string name = raw;
            if (name.empty() || name.back() == '/' || IsContainerEntry(name)) continue;
            // The book's own package document is superseded by the joined one;
            // copied, it would only be a file no manifest declares.
            if (name == book.Package().entry) continue;
            if (!IsSafeEntryName(name)) {
                warnings.emplace_back(ErrorCode::UnsafeEntryName, book.Path(), name, "");
                continue;
            }
            if (!written.insert(name).second) {
                warnings.emplace_back(ErrorCode::DuplicateEntry, book.Path(), name, "");
                continue;
            }
            const std::string target = pl.folder + "/" + name;
            const RawZipEntry* rawEntry = book.RawEntry(index);
            std::uint16_t dosTime = 0, dosDate = 0;
            EntryTime(in, index, rawEntry, dosTime, dosDate);
            if (const FontObfuscation* key = book.ObfuscationOf(name)) {
                RekeyedFontStream stream(in, index, *key, newKey);
                out.AddStream(target, dosTime, dosDate, stream, book.Path(), name);
                obfuscated.push_back(target);
                if (recorder) recorder->Rekeyed(index, target, book.ObfuscationSchemeOf(name));
            } else if (auto done = upgrade.count(name) ? ahead->Take(index) : std::nullopt) {
                if (!done->error.empty())
                    throw MergeError(ErrorCode::DamagedEntry, book.Path(), name, done->error);
                out.AddDocument(target, dosTime, dosDate, done->crc, done->size, done->deflated);
                upgradeReport.Add(name, done->kept, done->notWellFormed);
                if (recorder)
                    recorder->Upgraded(index, target, done->patch.empty() ? nullptr : &done->patch);
            } else if (upgrade.count(name)) {
                UpgradedDocumentStream stream(book, index, book.Package().title);
                std::optional<std::string> patch;
                if (const std::string* whole = stream.Whole()) {
                    out.AddDocument(target, dosTime, dosDate, *whole);
                    if (recorder) patch = recorder->PatchFor(index, *whole);
                } else {
                    out.AddStream(target, dosTime, dosDate, stream, book.Path(), name);
                }
                if (recorder) recorder->Upgraded(index, target, patch ? &*patch : nullptr);
                upgradeReport.Add(name, stream.Kept(), stream.NotWellFormed());
            } else if (rawEntry) {
                out.AddRawCopy(target, book.Fd(), book.FileSize(), *rawEntry, book.Path());
                if (recorder) recorder->Joined(index, target);
            } else {
                // An archive whose directory we cannot read ourselves or an
                // entry compressed with a method EPUB does not allow: libzip
                // may still read it.
                EntryStream stream(in, index);
                out.AddStream(target, dosTime, dosDate, stream, book.Path(), name);
                recompressed = true;
            }
            entryWritten();
        }
        if (recorder) recorder->EndBook();
        if (recompressed) warnings.emplace_back(ErrorCode::Recompressed, book.Path(), "", "");
        if (!upgradeReport.Empty())
            warnings.emplace_back(ErrorCode::ContentUpgrade, book.Path(), "", upgradeReport.Text());
    }
}

}  // namespace epubmerge
