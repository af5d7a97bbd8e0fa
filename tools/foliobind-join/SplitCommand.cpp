/*
 * Handles the --split form of foliobind-join. IsSplitCommand spots it among the raw arguments,
 * ParseSplit reads the line with getopt_long into the engine's SplitOptions, and RunSplitCommand
 * runs the engine's SplitAndReport. As with a join, a progress line on a terminal standard error
 * is sized from the joined book's file size, and the engine's report is held back until that line
 * is cleared.
 */
#include "SplitCommand.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "OmnibusSplit.h"
#include "TerminalProgress.h"

namespace {

constexpr const char* kProgram = "foliobind-join";

struct SplitLine {
    epubmerge::SplitOptions options;
    bool help = false;
};

struct SplitUsageError {
    std::string reason;
};

// These values lie above any character code, so the long-only options' return values cannot clash
// with a short option letter; kForce is 513.
enum SplitOnly { kSplit = 512, kForce };

SplitLine ParseSplit(int argc, char** argv) {
    static const option kLong[] = {
        {"split", required_argument, nullptr, kSplit},
        {"directory", required_argument, nullptr, 'd'},
        {"force", no_argument, nullptr, kForce},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    SplitLine p;
    // opterr 0 keeps getopt's own messages quiet, and optind 1 starts a fresh scan at the first
    // argument.
    opterr = 0;
    optind = 1;
    // The leading ':' makes a missing value return ':' instead of '?', so the two error messages
    // below can differ.
    for (int c; (c = getopt_long(argc, argv, ":d:h", kLong, nullptr)) != -1;) {
        // This is the argument just consumed, quoted in the error messages.
        const std::string seen = argv[optind - 1] ? argv[optind - 1] : "";
        switch (c) {
            case kSplit:
                p.options.omnibus = optarg;
                break;
            case 'd':
                p.options.folder = optarg;
                break;
            case kForce:
                p.options.force = true;
                break;
            case 'h':
                p.help = true;
                break;
            case ':':
                throw SplitUsageError{"option \"" + seen + "\" needs a value"};
            default:
                throw SplitUsageError{"\"" + seen + "\" is not an option of --split"};
        }
    }
    // Help skips the checks below, so --help works without a folder.
    if (p.help) return p;
    if (optind < argc)
        throw SplitUsageError{"--split takes one book; \"" + std::string(argv[optind]) +
                              "\" is one too many"};
    if (p.options.folder.empty())
        throw SplitUsageError{"no folder for the books: name it with -d FOLDER"};
    return p;
}

// A file that cannot be stat'ed counts as 0 bytes; TerminalProgress then takes the bytes written
// as its total, so the writing bar shows full.
std::uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

bool IsSplitCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // After "--" every argument is a name, even one spelt --split.
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--split") == 0 || std::strncmp(argv[i], "--split=", 8) == 0)
            return true;
    }
    return false;
}

int RunSplitCommand(int argc, char** argv) {
    SplitLine parsed;
    try {
        parsed = ParseSplit(argc, argv);
    } catch (const SplitUsageError& e) {
        std::cerr << kProgram << ": " << e.reason << "\n"
                  << "Try '" << kProgram << " --help' for more information.\n";
        return 2;
    }
    if (parsed.help) {
        std::cout << "Usage: foliobind-join --split OMNIBUS.epub -d FOLDER [--force]\n";
        return 0;
    }
    std::optional<TerminalProgress> bar;
    if (isatty(STDERR_FILENO)) {
        bar.emplace(stderr, FileSize(parsed.options.omnibus));
        parsed.options.progress = [&bar](const epubmerge::MergeProgress& p) { bar->Show(p); };
    }
    std::ostringstream report;
    const int status = epubmerge::SplitAndReport(parsed.options, report);
    if (bar) bar->Clear();
    std::cerr << report.str() << std::flush;
    return status;
}
