/*
 * Runs foliobind-join's join. A command line asking for --split goes to the split command; any
 * other is parsed with the engine's parser plus a version option, --help and --version are
 * answered, and the engine joins the books. When standard error is a terminal, a TerminalProgress
 * line is sized from the books' file sizes and fed by the engine's progress callback. The engine's
 * report is gathered in a string and written only after that line is cleared, so the two never
 * share a line.
 */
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
#include "SplitCommand.h"
#include "TerminalProgress.h"

#ifndef FOLIOBIND_VERSION
#error "FOLIOBIND_VERSION must name the program's version"
#endif

namespace {

constexpr const char* kProgram = "foliobind-join";

// Everything but the options both commands share, which the engine words.
const std::string kUsage =
    std::string("Usage: foliobind-join -o OUT.epub [options] BOOK...\n"
                "       foliobind-join --split OMNIBUS.epub -d FOLDER [--force]\n"
                "Joins EPUB books into one, in the order given; a joined book among them\n"
                "brings its books, each on its own. --split gives a joined book's books back.\n"
                "\n") +
    epubmerge::kMergeOptionsHelp +
    "  -V, --version           show the version\n"
    "      --split=OMNIBUS.epub  write every book of a book Foliobind joined back\n"
    "                          into FOLDER, each as it was joined, named as it was\n"
    "  -d, --directory=FOLDER  where --split writes the books (made when missing)\n"
    "      --force             let --split replace books of the same names there\n"
    "\n"
    "Options are spelt in full (--output, not --out).\n"
    "Exit status: 0 joined (split); 1 a book was refused or the join failed, and\n"
    "nothing was written (a split writes each book whole or not at all); 2 the\n"
    "command line cannot be understood.\n";

// What the books add up to on disk: the joined book's size, near enough.
std::uint64_t SizeOfBooks(const std::vector<std::string>& books) {
    // Paths that cannot be stat'ed, or are not regular files, add nothing: books of 1,500,000 and
    // 500,000 bytes plus a missing path give 2,000,000.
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
    // This is checked on the raw arguments before any parsing, so split command lines never reach
    // the join parser.
    if (IsSplitCommand(argc, argv)) return RunSplitCommand(argc, argv);
    epubmerge::CommandLine parsed;
    try {
        // Skips the program's name; with argc 0 the range starts and ends at argv, giving an empty
        // list.
        parsed = ParseJoinCommand(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    } catch (const epubmerge::UsageError& e) {
        std::cerr << kProgram << ": " << e.what() << "\n"
                  << "Try '" << kProgram << " --help' for more information.\n";
        return 2;
    }
    // Help is answered before version, so a line with both prints only the usage.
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
        // The callback holds bar by reference, and bar outlives JoinAndReport, the only call here
        // that can invoke it.
        parsed.options.progress = [&bar](const epubmerge::MergeProgress& p) { bar->Show(p); };
    }
    // The engine reports once the join is over; held back until the bar is gone.
    std::ostringstream report;
    const int status = epubmerge::JoinAndReport(parsed.options, report);
    if (bar) bar->Clear();
    std::cerr << report.str() << std::flush;
    return status;
}
