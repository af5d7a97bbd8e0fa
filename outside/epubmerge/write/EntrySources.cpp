#include "EntrySources.h"

#include <algorithm>
#include <cstring>

#include "Epub2Upgrade.h"
#include "ZipReader.h"

namespace epubmerge {
namespace {
// The head of a content document is looked for within this many bytes; real
// EPUB 2 heads are a few hundred bytes.
constexpr std::size_t kHeadWindow = 64 * 1024;
}  // namespace

RekeyedFontStream::RekeyedFontStream(zip_t* input, std::uint64_t index, const FontObfuscation& from,
                                     const FontObfuscation& to)
    : EntryStream(input, index), from_(from), to_(to) {}

long long RekeyedFontStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    // The position before reading is the font offset of buffer's first byte, so both keys apply at
    // the right offsets.
    const std::uint64_t at = Position();
    const long long got = ReadInput(buffer, capacity);
    if (got > 0) {
        from_.Apply(buffer, static_cast<std::size_t>(got), at);
        to_.Apply(buffer, static_cast<std::size_t>(got), at);
    }
    return got;
}

UpgradedDocumentStream::UpgradedDocumentStream(const InputBook& book, std::uint64_t index,
                                               const std::string& title)
    : EntryStream(book.Archive().Handle(), index) {
    std::string document, problem;
    // True with a problem means the entry could not be read; false means the engine cannot read it
    // itself, and libzip is used below.
    if (ReadWholeDocument(book, index, document, problem)) {
        if (!problem.empty()) {
            failed_ = true;
            SetError(problem);
            return;
        }
        upgraded_ = UpgradeEpub2Document(document, title);
        return;
    }
    zip_t* input = book.Archive().Handle();
    zip_stat_t st;
    // Whole only when libzip knows the size and it is at most kMaxWholeDocument; otherwise only
    // the first 64 KiB are read.
    const bool whole = zip_stat_index(input, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
                       st.size <= kMaxWholeDocument;
    std::string window(whole ? static_cast<std::size_t>(st.size) : kHeadWindow, '\0');
    std::size_t filled = 0;
    while (filled < window.size()) {
        const long long got = ReadInput(reinterpret_cast<std::uint8_t*>(window.data()) + filled,
                                        window.size() - filled);
        // Zero means the entry ended early; the window is then cut to what was read.
        if (got <= 0) {
            if (got < 0) {
                failed_ = true;  // Read() reports it
                return;
            }
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    window.resize(filled);
    if (whole) {
        upgraded_ = UpgradeEpub2Document(window, title);
        return;
    }
    // The window's bytes after the head follow the upgraded head unchanged; Read then goes on from
    // the input where the window stopped.
    const std::size_t head = HeadLength(window);
    UpgradedHead upgraded = UpgradeEpub2Head(std::string_view(window).substr(0, head));
    upgraded_.text = std::move(upgraded.text);
    upgraded_.text.append(window, head, std::string::npos);
    upgraded_.kept.insert("a document too large to upgrade whole");
    streamRest_ = true;
}

long long UpgradedDocumentStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    if (failed_) return -1;
    const std::size_t n = std::min(capacity, upgraded_.text.size() - pendingPos_);
    if (n == 0) {
        if (streamRest_) return ReadInput(buffer, capacity);
        // Once all of the upgraded text has been handed out it is released, and Whole() then
        // points to an empty string.
        std::string().swap(upgraded_.text);
        return 0;
    }
    std::memcpy(buffer, upgraded_.text.data() + pendingPos_, n);
    pendingPos_ += n;
    return static_cast<long long>(n);
}

}  // namespace epubmerge
