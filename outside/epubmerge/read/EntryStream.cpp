#include "EntryStream.h"

#include <cstring>
#include <utility>

#include "InputBook.h"
#include "ZipDirectory.h"
#include "ZipReader.h"

namespace epubmerge {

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
