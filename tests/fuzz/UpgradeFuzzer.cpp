// libFuzzer target: the EPUB 2 upgrade. Any input must be upgraded without
// a crash or a sanitizer report; a well-formed input must come out
// well-formed, showing the same text, ids and link targets (the oracle of
// the upgrade's tests, DocumentOracle.h).
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "DocumentOracle.h"
#include "Epub2Document.h"
#include "XmlCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto upgraded = epubmerge::UpgradeEpub2Document(input, "Fuzz ]]> & <Title>");
    if (!epubmerge::XmlWellFormednessError(input).empty()) return 0;
    if (const std::string problem = oracle::UpgradeProblem(input, upgraded.text);
        !problem.empty()) {
        std::cerr << "upgrade oracle: " << problem << "\n--- output\n" << upgraded.text << "\n";
        std::abort();
    }
    return 0;
}
