#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Joiner.h"
#include "MergeError.h"
#include "OutputArchive.h"

namespace epubmerge {

class BookRecorder;

// Copies every placed book's entries into `out` under its folder, in the
// book's own entry order: raw where the stored bytes can go as they are,
// re-keyed for obfuscated fonts, upgraded for EPUB 2 documents going into an
// EPUB 3 book (`epub3`). The targets of re-keyed fonts go to `obfuscated`;
// `entryWritten` is called after each entry. `recorder`, when given, keeps
// the records that let each book be given back as it was (BookRecorder).
void WriteBooks(OutputArchive& out, const std::vector<Placement>& placements, bool epub3,
                const std::string& uniqueIdentifier, Warnings& warnings,
                std::vector<std::string>& obfuscated, const std::function<void()>& entryWritten,
                BookRecorder* recorder = nullptr);

}  // namespace epubmerge
