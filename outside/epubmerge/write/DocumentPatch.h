#pragma once

#include <cstdint>
#include <string>

namespace epubmerge {

// The way back from an upgraded EPUB 2 document to the book's own bytes: the
// original compressed by zstd with the upgraded document as its dictionary
// ("patch from"), so what the two share costs next to nothing. An upgrade
// changes a DOCTYPE, a few attributes and tags: a chapter's patch is tens of
// bytes where a kept copy of the original would double the book.

// Makes the patch that turns `upgraded` back into `original`; false when zstd
// fails (out of memory).
bool MakeDocumentPatch(const std::string& upgraded, const std::string& original,
                       std::string& patch);

// Applies a patch made by MakeDocumentPatch to `upgraded`; false, with
// `problem` saying why, when it does not give exactly `size` bytes. At most
// `size` bytes are ever allocated, whatever the patch claims.
bool ApplyDocumentPatch(const std::string& upgraded, const std::string& patch, std::uint64_t size,
                        std::string& original, std::string& problem);

}  // namespace epubmerge
