#include "JoinCommand.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "EpubMerger.h"
#include "SplitCommand.h"
#include "TerminalProgress.h"

#ifndef FOLIOBIND_VERSION
#error "FOLIOBIND_VERSION must name the program's version"
#endif

namespace {

constexpr const char* kProgram = "foliobind-join";

constexpr const char* kUsage =
    "Usage: foliobind-join -o OUT.epub [options] BOOK...\n"
    "       foliobind-join --split OMNIBUS.epub -d FOLDER [--force]\n"
    "Joins EPUB books into one, in the order given; a joined book among them\n"
    "brings its books, each on its own. --split gives a joined book's books back.\n"
    "\n"
    "  -o, --output=OUT.epub   where to write the joined book; an existing file is\n"
    "                          replaced only when the joined book is complete\n"
    "      --title=TITLE       title of the joined book (default: the first book's)\n"
    "      --author=NAME       an author of the joined book; repeat for more\n"
    "                          (default: every book's creators, without repeats)\n"
    "      --cover-from=N      take the cover of book N (1 = first, the default;\n"
    "                          0 = no cover)\n"
    "      --flat-toc          one-level table of contents, for readers that show\n"
    "                          no nesting\n"
    "      --split=OMNIBUS.epub  write every book of a book Foliobind joined back\n"
    "                          into FOLDER, each as it was joined, named as it was\n"
    "  -d, --directory=FOLDER  where --split writes the books (made when missing)\n"
    "      --force             let --split replace books of the same names there\n"
    "  -h, --help              show this text\n"
    "  -V, --version           show the version\n"
    "\n"
    "Exit status: 0 joined (split); 1 a book was refused or the join failed, and\n"
    "nothing was written (a split writes each book whole or not at all); 2 the\n"
    "command line cannot be understood.\n";

enum LongOnly { kTitle = 256, kAuthor, kCoverFrom, kFlatToc };

struct Parsed {
    bool help = false;
    bool version = false;
    epubmerge::MergeOptions options;
};

// A command line that cannot be understood: the reason, for standard error.
struct UsageError {
    std::string reason;
};

std::optional<int> BookNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoi(text);
}

Parsed Parse(int argc, char** argv) {
    static const option kLong[] = {
        {"output", required_argument, nullptr, 'o'},
        {"title", required_argument, nullptr, kTitle},
        {"author", required_argument, nullptr, kAuthor},
        {"cover-from", required_argument, nullptr, kCoverFrom},
        {"flat-toc", no_argument, nullptr, kFlatToc},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Parsed p;
    opterr = 0;  // our own messages, in our own words
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, ":o:hV", kLong, nullptr)) != -1;) {
        const std::string seen = argv[optind - 1] ? argv[optind - 1] : "";
        switch (c) {
            case 'o':
                p.options.output = optarg;
                break;
            case kTitle:
                p.options.title = optarg;
                break;
            case kAuthor:
                p.options.authors.emplace_back(optarg);
                break;
            case kCoverFrom:
                p.options.coverFrom = BookNumber(optarg);
                if (!p.options.coverFrom)
                    throw UsageError{"--cover-from needs a book number, not \"" +
                                     std::string(optarg) + "\""};
                break;
            case kFlatToc:
                p.options.flatToc = true;
                break;
            case 'h':
                p.help = true;
                break;
            case 'V':
                p.version = true;
                break;
            case ':':
                throw UsageError{"option \"" + seen + "\" needs a value"};
            default:
                if (optopt && optopt < 256)
                    throw UsageError{"unknown option \"-" + std::string(1, char(optopt)) + "\""};
                throw UsageError{"unknown option \"" + seen + "\""};
        }
    }
    for (int i = optind; i < argc; ++i) p.options.inputs.emplace_back(argv[i]);
    if (p.help || p.version) return p;
    if (p.options.output.empty()) throw UsageError{"no output file: name it with -o OUT.epub"};
    if (p.options.inputs.empty()) throw UsageError{"no books to join"};
    return p;
}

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

int RunJoinCommand(int argc, char** argv) {
    if (IsSplitCommand(argc, argv)) return RunSplitCommand(argc, argv);
    Parsed parsed;
    try {
        parsed = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << kProgram << ": " << e.reason << "\n"
                  << "Try '" << kProgram << " --help' for more information.\n";
        return 2;
    }
    if (parsed.help) {
        std::cout << kUsage;
        return 0;
    }
    if (parsed.version) {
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
