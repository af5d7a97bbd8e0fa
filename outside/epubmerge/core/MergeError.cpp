#include "MergeError.h"

#include "SafeText.h"

namespace epubmerge {

const char* Describe(ErrorCode code) {
    switch (code) {
        case ErrorCode::BadArguments:
            return "invalid arguments";
        case ErrorCode::Unreadable:
            return "the file cannot be opened";
        case ErrorCode::NotAZip:
            return "not an EPUB book: the file is not a ZIP archive";
        case ErrorCode::NoContainer:
            return "not an EPUB book: META-INF/container.xml is missing or unusable";
        case ErrorCode::NoPackageDocument:
            return "not an EPUB book: its package document is missing";
        case ErrorCode::BadPackageDocument:
            return "its package document cannot be read";
        case ErrorCode::DrmProtected:
            return "the book is protected by DRM and cannot be joined";
        case ErrorCode::TooLarge:
            return "an entry is too large to read";
        case ErrorCode::DamagedEntry:
            return "an entry of the archive is damaged";
        case ErrorCode::NameTooLong:
            return "an entry name is too long for the joined book's ZIP format";
        case ErrorCode::OutputFailed:
            return "the joined book cannot be written";
        case ErrorCode::NotJoined:
            return "not a book Foliobind joined: it keeps no records of its books";
        case ErrorCode::ChangedAfterJoin:
            return "it was changed after Foliobind joined it, so its books cannot be given "
                   "back as they were";
        case ErrorCode::MissingResource:
            return "a file listed in the manifest is missing; it is left out";
        case ErrorCode::UnsafeEntryName:
            return "an entry name points outside the book; the entry is left out";
        case ErrorCode::DuplicateEntry:
            return "the archive holds the same entry twice; the first is kept";
        case ErrorCode::BrokenLink:
            return "navigation entries lead to no file of the book; they are left out";
        case ErrorCode::ContentUpgrade:
            return "an EPUB 2 document may not be valid EPUB 3";
        case ErrorCode::MissingLanguage:
            return "no book names its language";
        case ErrorCode::Recompressed:
            return "some entries could not be copied as stored and were recompressed";
        case ErrorCode::InvalidText:
            return "text holds bytes that are not UTF-8 or characters XML does not allow; "
                   "they were replaced or left out";
        case ErrorCode::EncodedRootfile:
            return "the container names its package document percent-encoded; the decoded "
                   "name is used";
        case ErrorCode::JoinedWhole:
            return "a book Foliobind joined was changed after its join; it is joined as one "
                   "book, not as its books";
    }
    return "unknown problem";
}

MergeError::MergeError(ErrorCode code, std::string book, std::string entry, std::string message,
                       std::optional<std::uint64_t> offset)
    : std::runtime_error(Compose(code, book, entry, message)),
      code_(code),
      book_(std::move(book)),
      entry_(std::move(entry)),
      message_(std::move(message)),
      offset_(offset) {}

std::string MergeError::Compose(ErrorCode code, const std::string& book, const std::string& entry,
                                const std::string& message) {
    // Names and details come from the books: quoted escaped and shortened,
    // they cannot reach a terminal or the window as control sequences.
    std::string text;
    if (!book.empty()) text += "\"" + ForMessage(book) + "\": ";
    if (!entry.empty()) text += ForMessage(entry) + ": ";
    text += Describe(code);
    if (!message.empty()) text += " (" + ForMessage(message, 400) + ")";
    return text;
}

}  // namespace epubmerge
