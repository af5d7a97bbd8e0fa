// Times the EPUB 2 upgrade of each document named on the command line, for
// bench/epub2_upgrade_bench.sh: "FILE BYTES CPU_SECONDS VERDICT" per line,
// VERDICT being "upgraded", "not-well-formed" or "not-upgraded".
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Epub2Document.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "epubmerge_upgrade_timer: cannot read " << argv[i] << "\n";
            return 1;
        }
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string document = bytes.str();
        const std::clock_t start = std::clock();
        const auto upgraded = epubmerge::UpgradeEpub2Document(document, "Bench");
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        const char* verdict = !upgraded.notUpgraded.empty()     ? "not-upgraded"
                              : !upgraded.notWellFormed.empty() ? "not-well-formed"
                                                                : "upgraded";
        std::cout << argv[i] << " " << document.size() << " " << seconds << " " << verdict << "\n";
    }
    return 0;
}
