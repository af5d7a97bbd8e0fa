#pragma once

#include <string>
#include <vector>

#include "BookRecords.h"

// Gives back the records a joined book keeps (fails the test when they do not parse).
epubmerge::BookRecords ReadRecords(const std::string& omnibus);

// Checks that `split` is `original` as the join took it: the same entries
// in the same order, each with the same content, time and attributes, and
// the same compressed bytes where the records say the join copied them as
// stored (`recorded` is the book's records).
void ExpectSameBook(const std::string& original, const std::string& split,
                    const epubmerge::RecordedBook& recorded);

// Changes an archive in place with libzip (which writes it anew): an entry
// given other content (added when missing), or removed.
void ReplaceEntry(const std::string& archive, const std::string& name, const std::string& content);
void RemoveEntry(const std::string& archive, const std::string& name);

// Gives back the names in a folder, sorted, hidden ones included.
std::vector<std::string> ScratchDirNames(const std::string& folder);

// Runs epubcheck with usage messages on (-u) and gives back what it printed.
std::string RunEpubcheckWithUsage(const std::string& path);
