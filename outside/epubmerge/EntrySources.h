#pragma once

#include "FontObfuscation.h"

#include <zip.h>

#include <cstdint>
#include <string>

namespace epubmerge {

// libzip sources for the two kinds of entry that cannot be raw-copied. Both
// stream from the input entry, so memory stays flat whatever the entry's size.

// Gives back a source yielding the input entry with its obfuscated head
// re-keyed: `from` undoes the book's key, `to` applies the joined book's.
zip_source_t* makeRekeyedFontSource(zip_t* output, zip_t* input, std::uint64_t index,
                                    const FontObfuscation& from, const FontObfuscation& to);

// Gives back a source yielding an EPUB 2 content document with its head
// upgraded for EPUB 3 (see upgradeEpub2Head) and the rest unchanged.
zip_source_t* makeUpgradedDocumentSource(zip_t* output, zip_t* input, std::uint64_t index);

}  // namespace epubmerge
