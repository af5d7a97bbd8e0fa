#include "JoinCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "CommandOptions.h"
#include "EpubMerger.h"
#include "TerminalProgress.h"

#ifndef FOLIOBIND_VERSION
#error "FOLIOBIND_VERSION must name the program's version"
#endif

namespace {

constexpr const char* kProgram = "foliobind-join";

// Everything but the options both commands share, which the engine words.
const std::string kUsage =
    std::string("Usage: foliobind-join -o OUT.epub [options] BOOK...\n"
                "Joins EPUB books into one, in the order given.\n"
                "\n") +
    epubmerge::kMergeOptionsHelp +
    "  -V, --version           show the version\n"
    "\n"
    "Options are spelt in full (--output, not --out).\n"
    "Exit status: 0 joined; 1 a book was refused or the join failed, and nothing\n"
    "was written; 2 the command line cannot be understood.\n";

// What the books add up to on disk: the joined book's size, near enough.
std::uint64_t SizeOfBooks(const std::vector<std::string>& books) {
    std::uint64_t total = 0;
    for (const auto& book : books) {
        struct stat st;
        if (::stat(book.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

}  // namespace

epubmerge::CommandLine ParseJoinCommand(const std::vector<std::string>& args) {
    return epubmerge::ParseCommandLine(args, {{"version", 'V', false, true}});
}

int RunJoinCommand(int argc, char** argv) {
    epubmerge::CommandLine parsed;
    try {
        parsed = ParseJoinCommand(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    } catch (const epubmerge::UsageError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n"
                  << "Try '" << kProgram << " --help' for more information.\n";
        return 2;
    }
    if (parsed.help) {
        std::cout << kUsage;
        return 0;
    }
    if (parsed.Has("version")) {
        std::cout << kProgram << " " << FOLIOBIND_VERSION << "\n";
        return 0;
    }

    std::optional<TerminalProgress> bar;
    if (isatty(STDERR_FILENO)) {
        bar.emplace(stderr, SizeOfBooks(parsed.options.inputs));
        parsed.options.progress = [&bar](const epubmerge::MergeProgress& p) { bar->Show(p); };
    }
    // The engine reports once the join is over; held back until the bar is gone.
    std::ostringstream report;
    const int status = epubmerge::JoinAndReport(parsed.options, report);
    if (bar) bar->Clear();
    std::cerr << report.str() << std::flush;
    return status;
}
