#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BookRecords.h"
#include "Handles.h"
#include "ZipDirectory.h"

namespace epubmerge {

class OutputArchive;
class ZipReader;

// A book Foliobind joined, opened to give its books back: its records read
// and the whole archive checked against them (every entry there, none more,
// each with the sizes and CRC the join wrote), so that nothing is given back
// from a book that was changed after its join.
class Omnibus {
  public:
    // Throws MergeError naming `path`: NotJoined when it keeps no records,
    // ChangedAfterJoin when it is not as they say (or they do not parse),
    // and the usual refusals when it is no readable ZIP archive.
    explicit Omnibus(const std::string& path);
    ~Omnibus();
    Omnibus(const Omnibus&) = delete;
    Omnibus& operator=(const Omnibus&) = delete;

    // What kind of book the file at `path` is, without opening it as an
    // EPUB: one with no records, an intact joined book, or a changed one
    // (`reason` says how). Throws nothing.
    enum class Kind { Plain, Intact, Changed };
    static Kind Inspect(const std::string& path, std::string& reason);

    const BookRecords& Records() const { return records_; }
    std::size_t BookCount() const { return records_.books.size(); }
    // Writes book `book` (0-based) for `target` as it was joined and checks
    // it against the records; throws MergeError. The book takes its place
    // (atomically, OutputFile) when the caller commits what this gives back;
    // dropped uncommitted, it leaves nothing. `written` is called as bytes go out.
    std::unique_ptr<OutputArchive> WriteBook(
        std::size_t book, const std::string& target,
        const std::function<void(std::uint64_t)>& written) const;

  private:
    void Check();
    const RawZipEntry& Entry(const std::string& name) const;
    bool ReadPatch(const RecordedEntry& e, std::string& patch, std::string& problem) const;

    std::string path_;
    UniqueFd fd_;
    std::uint64_t fileSize_ = 0;
    std::vector<RawZipEntry> directory_;
    std::vector<std::pair<std::string, std::size_t>> byName_;  // sorted
    std::unique_ptr<ZipReader> archive_;
    BookRecords records_;
};

}  // namespace epubmerge
