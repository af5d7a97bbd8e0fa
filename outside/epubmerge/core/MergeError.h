#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace epubmerge {

// Every way a join can fail or be degraded. The text for each code lives in
// one table (MergeError.cpp), so messages never drift apart.
enum class ErrorCode {
    BadArguments,        // the command line cannot be understood
    Unreadable,          // the input file cannot be opened at all
    NotAZip,             // the input is not a ZIP archive at all
    NoContainer,         // META-INF/container.xml is missing or names no package document
    NoPackageDocument,   // the package document named by the container is missing
    BadPackageDocument,  // the package document cannot be parsed or lacks required parts
    DrmProtected,        // encryption other than font obfuscation, or a rights file
    TooLarge,            // an entry we must read is larger than we are willing to read
    DamagedEntry,        // an entry cannot be read back from the archive
    NameTooLong,         // an entry name would not fit the joined book's ZIP format
    OutputFailed,        // the joined book cannot be written or moved into place
    NotJoined,           // split: the book keeps no records of books Foliobind joined
    ChangedAfterJoin,    // split: the joined book is not as its records say
    // Warnings only: the join goes on.
    MissingResource,  // a manifest item names a file the book lacks
    UnsafeEntryName,  // an entry name that could escape the book's folder
    DuplicateEntry,   // the archive holds the same name twice
    BrokenLink,       // a table-of-contents link leads nowhere we can follow
    ContentUpgrade,   // an EPUB 2 document could not be brought fully to EPUB 3
    MissingLanguage,  // no book names a language
    Recompressed,     // entries that could not be copied as stored were recompressed
    InvalidText,      // text that XML does not allow was replaced or left out
    EncodedRootfile,  // the container names the package document percent-encoded
    JoinedWhole,      // a joined book changed after its join goes in as one book
};

// Gives back the fixed description of a code ("not a ZIP archive", ...).
const char* Describe(ErrorCode code);

// A failure or a warning about one book (and one entry inside it, when known).
class MergeError : public std::runtime_error {
  public:
    MergeError(ErrorCode code, std::string book, std::string entry, std::string message,
               std::optional<std::uint64_t> offset = std::nullopt);

    ErrorCode Code() const { return code_; }
    // The book as the caller named it; empty for problems of the join itself.
    const std::string& Book() const { return book_; }
    // The entry inside the book's archive; empty when the book as a whole is at fault.
    const std::string& Entry() const { return entry_; }
    // The detail beyond the code's own description; may be empty.
    const std::string& Message() const { return message_; }
    // The byte offset inside the entry where a document stops parsing; empty
    // for every other kind of problem.
    const std::optional<std::uint64_t>& Offset() const { return offset_; }

  private:
    static std::string Compose(ErrorCode code, const std::string& book, const std::string& entry,
                               const std::string& message);

    ErrorCode code_;
    std::string book_;
    std::string entry_;
    std::string message_;
    std::optional<std::uint64_t> offset_;
};

using Warnings = std::vector<MergeError>;

}  // namespace epubmerge
