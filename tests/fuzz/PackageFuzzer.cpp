// libFuzzer target: the package document reader. Any input must be read or
// refused (BadPackageDocument) without a crash or a sanitizer report.
#include <cstdint>
#include <string>

#include "MergeError.h"
#include "PackageDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    epubmerge::Warnings warnings;
    try {
        epubmerge::ParsePackageDocument(xml, "OEBPS/content.opf", "fuzz.epub", warnings);
    } catch (const epubmerge::MergeError&) {
        // A refusal is an answer.
    }
    return 0;
}
