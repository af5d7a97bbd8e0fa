#include "EntrySources.h"

#include <algorithm>
#include <cstring>

#include "Epub2Upgrade.h"

namespace epubmerge {
namespace {
// The head of a content document is looked for within this many bytes; real
// EPUB 2 heads are a few hundred bytes.
constexpr std::size_t kHeadWindow = 64 * 1024;
// The largest document upgraded whole: the document and its upgrade are both
// in memory while it is written. Real chapters are a few hundred kilobytes;
// the largest seen (Project Gutenberg's one-file books) a few megabytes.
constexpr std::uint64_t kMaxWholeDocument = 16 * 1024 * 1024;
}  // namespace

EntryStream::EntryStream(zip_t* input, std::uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(input, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        error_ = zip_strerror(input);
        return;
    }
    size_ = st.size;
    file_.reset(zip_fopen_index(input, index, 0));
    if (!file_) error_ = zip_strerror(input);
}

long long EntryStream::ReadInput(std::uint8_t* buffer, std::size_t capacity) {
    if (!file_) return -1;
    const std::uint64_t n = std::min<std::uint64_t>(capacity, size_ - position_);
    if (n == 0) {
        // One more read at the declared end: libzip checks the CRC only
        // when it reaches the end of the data, and data that goes on past
        // the declared size is a lie of the header (a bomb's).
        if (!checkedEnd_) {
            checkedEnd_ = true;
            std::uint8_t probe;
            const zip_int64_t more = zip_fread(file_.get(), &probe, 1);
            if (more < 0) {
                error_ = zip_file_strerror(file_.get());
                return -1;
            }
            if (more > 0) {
                error_ = "it holds more than the " + std::to_string(size_) +
                         " bytes its header declares";
                return -1;
            }
        }
        return 0;
    }
    const zip_int64_t got = zip_fread(file_.get(), buffer, n);
    if (got < 0) {
        error_ = zip_file_strerror(file_.get());
        return -1;
    }
    if (got == 0) {
        error_ = "the entry ends before its declared size";
        return -1;
    }
    position_ += static_cast<std::uint64_t>(got);
    return got;
}

long long EntryStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    return ReadInput(buffer, capacity);
}

RekeyedFontStream::RekeyedFontStream(zip_t* input, std::uint64_t index, const FontObfuscation& from,
                                     const FontObfuscation& to)
    : EntryStream(input, index), from_(from), to_(to) {}

long long RekeyedFontStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    const std::uint64_t at = Position();
    const long long got = ReadInput(buffer, capacity);
    if (got > 0) {
        from_.Apply(buffer, static_cast<std::size_t>(got), at);
        to_.Apply(buffer, static_cast<std::size_t>(got), at);
    }
    return got;
}

namespace {

// Reads a document of at most kMaxWholeDocument bytes whole into `text`;
// false when it is larger or libzip must read it. libdeflate inflates it in
// about half the time zlib (under libzip) takes, and an EPUB 2 book's
// documents are read twice: once for their manifest properties, once for the
// upgrade.
bool ReadWholeDocument(const InputBook& book, std::uint64_t index, std::string& text,
                       std::string& problem) {
    const RawZipEntry* raw = book.RawEntry(index);
    if (!raw || raw->size > kMaxWholeDocument) return false;
    if (!ReadWholeEntry(book.Fd(), book.FileSize(), *raw, text, problem)) text.clear();
    return true;
}

}  // namespace

UpgradedDocumentStream::UpgradedDocumentStream(const InputBook& book, std::uint64_t index,
                                               const std::string& title)
    : EntryStream(book.Archive().Handle(), index) {
    std::string document, problem;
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
    const bool whole = zip_stat_index(input, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
                       st.size <= kMaxWholeDocument;
    std::string window(whole ? static_cast<std::size_t>(st.size) : kHeadWindow, '\0');
    std::size_t filled = 0;
    while (filled < window.size()) {
        const long long got = ReadInput(reinterpret_cast<std::uint8_t*>(window.data()) + filled,
                                        window.size() - filled);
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
        std::string().swap(upgraded_.text);
        return 0;
    }
    std::memcpy(buffer, upgraded_.text.data() + pendingPos_, n);
    pendingPos_ += n;
    return static_cast<long long>(n);
}

namespace {

// Looks at the element names of a piece of a document; `carry` keeps a name
// cut by the piece's end for the next one.
void LookForContent(std::string text, std::string& carry, bool& mathml, bool& scripted,
                    bool& svg) {
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        std::size_t end = at + 1;
        while (end < text.size() && end - at < 64 && !std::strchr(" \t\r\n/>", text[end])) ++end;
        if (end == text.size()) {
            carry = text.substr(at);
            return;
        }
        std::string name = text.substr(at + 1, end - at - 1);
        const auto colon = name.find(':');
        if (colon != std::string::npos) name.erase(0, colon + 1);  // <svg:svg>, <m:math>
        mathml |= name == "math";
        scripted |= name == "script";
        svg |= name == "svg";
        at = end;
    }
}

}  // namespace

std::string ContentProperties(const InputBook& book, std::uint64_t index) {
    bool mathml = false, scripted = false, svg = false;
    std::string carry;  // an element name cut by the end of a piece
    std::string whole, problem;
    if (ReadWholeDocument(book, index, whole, problem)) {
        if (!problem.empty()) return {};
        LookForContent(std::move(whole), carry, mathml, scripted, svg);
    } else {
        EntryStream stream(book.Archive().Handle(), index);
        std::string piece(64 * 1024, '\0');
        for (;;) {
            const long long got =
                stream.Read(reinterpret_cast<std::uint8_t*>(piece.data()), piece.size());
            if (got < 0) return {};
            if (got == 0) break;
            std::string text = carry + piece.substr(0, static_cast<std::size_t>(got));
            carry.clear();
            LookForContent(std::move(text), carry, mathml, scripted, svg);
        }
    }
    std::string properties;
    for (const auto& [present, word] :
         {std::pair{mathml, "mathml"}, {scripted, "scripted"}, {svg, "svg"}})
        if (present) properties += (properties.empty() ? "" : " ") + std::string(word);
    return properties;
}

}  // namespace epubmerge
