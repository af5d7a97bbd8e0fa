#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace epubmerge {

// How far a join has come: first the books opened, then the joined book's bytes.
struct MergeProgress {
    std::size_t booksOpened = 0;
    std::size_t books = 0;
    std::uint64_t bytesWritten = 0;  // 0 until the joined book is being written
};

// What to join and how.
struct MergeOptions {
    std::string output;
    std::vector<std::string> inputs;
    std::optional<std::string> title;  // default: one book's own, a series' name and numbers, else the titles listed
    std::vector<std::string> authors;  // default: every book's creators, in order
    std::optional<int> coverFrom;      // 1-based book whose cover is used; 0: none; default 1
    bool flatToc = false;              // one level: books and their entries side by side
    // Called on the joining thread as books open and entries are written; must not throw.
    std::function<void(const MergeProgress&)> progress;
};

}  // namespace epubmerge
