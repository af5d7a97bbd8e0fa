#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace epubmerge {

// What a joined book keeps of its books so that each can be given back as it
// was joined (see "Records of the books" in the engine's README). The records
// lie under META-INF/foliobind/, which reading systems and epubcheck leave alone.
inline constexpr const char* kRecordsFolder = "META-INF/foliobind/";
inline constexpr const char* kRecordsEntry = "META-INF/foliobind/books.xml";
inline constexpr int kRecordsVersion = 1;

// Sizes and CRC of one entry of the joined book.
struct RecordedSum {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint16_t method = 0;
};

// One entry of a book, in the book's own order, and where it now lives.
struct RecordedEntry {
    // As the book's central directory had it.
    std::string name;  // as stored, undecoded
    std::uint16_t method = 0, flags = 0, dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0, size = 0;
    std::uint32_t externalAttributes = 0;
    // Where it lives: `at` in the joined book (its bytes as they were, unless
    // `patch` or `font` says otherwise), else `kept`, a raw copy of the
    // entry's stored bytes (what the join leaves out: mimetype, META-INF/,
    // the package document, folders, names it refuses).
    std::string at;
    RecordedSum atSum;
    std::string kept;
    // An upgraded EPUB 2 document: `at` is the upgraded one; the
    // DocumentPatch back to the original is `patchLength` bytes at
    // `patchOffset` of the stored entry `patch`, where the book's patches lie
    // one after another (one entry each would cost more in headers than
    // the patches themselves).
    std::string patch;
    RecordedSum patchSum;
    std::uint64_t patchOffset = 0, patchLength = 0;
    // An obfuscated font: `at` is re-keyed to the joined book; "idpf" or
    // "adobe" says the book's own scheme, keyed by the book's `keySource`.
    std::string font;
};

struct RecordedBook {
    std::string file;       // the book's file name when it was joined
    std::string folder;     // "book01"
    std::string keySource;  // the book's unique identifier, whence its font keys
    std::vector<RecordedEntry> entries;
};

struct BookRecords {
    std::string identifier;  // the joined book's, whence its font key
    // The join's own entries (mimetype, container, package, navigation, NCX,
    // encryption list) by name, with their sums.
    std::vector<std::pair<std::string, RecordedSum>> own;
    std::vector<RecordedBook> books;
};

// Gives back the records as the XML document stored at kRecordsEntry.
std::string WriteBookRecords(const BookRecords& records);
// Reads records written by WriteBookRecords; nothing, with `problem` saying
// why, when the document is not such records (or a version this cannot read).
std::optional<BookRecords> ParseBookRecords(const std::string& xml, std::string& problem);

}  // namespace epubmerge
