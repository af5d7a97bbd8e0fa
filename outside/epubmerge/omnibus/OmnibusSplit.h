#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "BookRecords.h"
#include "MergeOptions.h"

namespace epubmerge {

// What to split and where.
struct SplitOptions {
    std::string omnibus;  // a book Foliobind joined
    std::string folder;   // where its books go; made when missing
    bool force = false;   // replace books of the same names already there
    // Called as the books are written; bytesWritten counts all books' bytes.
    std::function<void(const MergeProgress&)> progress;
};

// Gives back the file names the books are written under: each book's own
// name when it was joined, made unique among them ("alice.epub",
// "alice (2).epub"); a name that is no plain file name becomes "bookNN.epub".
std::vector<std::string> SplitFileNames(const BookRecords& records);

// Writes every book of the joined book back into the folder as it was
// joined, each one atomically. Refuses (MergeError, nothing written) a book
// Foliobind did not join, one changed after its join, and a folder holding a
// book of one of the names unless `force`. Gives back the paths written.
std::vector<std::string> SplitOmnibus(const SplitOptions& options);

// Splits as the command does and reports to err: "error: ..." lines and a
// last line a user can read on its own, with what to do instead. Gives back
// the exit status: 0 split, 1 refused or failed, 2 bad arguments.
int SplitAndReport(const SplitOptions& options, std::ostream& err);

}  // namespace epubmerge
