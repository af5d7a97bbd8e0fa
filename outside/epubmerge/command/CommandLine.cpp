#include <getopt.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string_view>
#include <vector>

#include "EpubMerger.h"
#include "SafeText.h"

namespace epubmerge {
namespace {

const char* kUsage =
    "Usage: EpubMerge --output=OUT [options] IN1 IN2 ...\n"
    "Joins EPUB books into one, in the order given.\n"
    "\n"
    "  --output=OUT      where to write the joined book (replaced only when complete)\n"
    "  --title=TITLE     title of the joined book (default: the first book's)\n"
    "  --author=NAME     an author of the joined book; repeat for more\n"
    "                    (default: every book's creators, without repeats)\n"
    "  --cover-from=N    take the cover of book N (1 = first, the default; 0 = none)\n"
    "  --flat-toc        one-level table of contents, for readers that show no nesting\n"
    "  --help            show this text\n";

struct Parsed {
    bool help = false;
    MergeOptions options;
};

// getopt_long's values for the long options (past any character, so that
// none is taken for a short option).
enum OptionValue { kOutput = 256, kTitle, kAuthor, kCoverFrom, kFlatToc, kHelp };

const option kOptions[] = {{"output", required_argument, nullptr, kOutput},
                           {"title", required_argument, nullptr, kTitle},
                           {"author", required_argument, nullptr, kAuthor},
                           {"cover-from", required_argument, nullptr, kCoverFrom},
                           {"flat-toc", no_argument, nullptr, kFlatToc},
                           {"help", no_argument, nullptr, kHelp},
                           {nullptr, 0, nullptr, 0}};

[[noreturn]] void Refuse(const std::string& message) {
    throw MergeError(ErrorCode::BadArguments, "", "", message);
}

std::string UnknownOption(std::string_view element) {
    return "unknown option \"" + std::string(element) + "\"";
}

int ParseBookNumber(const std::string& value) {
    try {
        std::size_t used = 0;
        const int number = std::stoi(value, &used);
        if (used == value.size()) return number;
    } catch (const std::exception&) {
    }
    Refuse("--cover-from needs a book number, not \"" + value + "\"");
}

// The command line is parsed by getopt_long, held to what the command has
// always accepted: long options by their full names only (getopt_long would
// also take "--out" for "--output"), "-h" only on its own, values after "="
// or as the next argument, books anywhere, "--" before books that start
// with "-".
Parsed Parse(int argc, char** argv) {
    // getopt_long reorders the vector it parses; the caller's stays as it was.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // getopt keeps its place in globals: 0 starts afresh, since the module
    // may run more than once in one process. Its own messages stay unprinted.
    optind = 0;
    opterr = 0;
    Parsed p;
    for (;;) {
        const int before = std::max(optind, 1);
        int index = -1;
        const int c = getopt_long(argc, args.data(), ":h", kOptions, &index);
        if (c == -1) break;
        // A short option's argument is done with when getopt has moved past
        // it and it stood alone; otherwise getopt is inside a cluster ("-hx").
        auto shortElement = [&](int letter) -> std::string_view {
            const std::string alone = {'-', static_cast<char>(letter)};
            if (optind > before && args[optind - 1] == alone) return args[optind - 1];
            return args[optind] ? args[optind] : "";
        };
        if (c == 'h') {
            const std::string_view element = shortElement('h');
            if (element != "-h") Refuse(UnknownOption(element));
            p.help = true;
            continue;
        }
        if (c == '?') {
            if (optopt > 0 && optopt < kOutput) Refuse(UnknownOption(shortElement(optopt)));
            Refuse(UnknownOption(
                args[optind - 1]));  // unknown, ambiguous, or a value it takes none of
        }
        const bool separateValue = optarg && optarg == args[optind - 1];
        const std::string_view element = args[optind - (separateValue ? 2 : 1)];
        const int value = c == ':' ? optopt : c;
        const option* o = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&](const option& x) { return x.val == value; });
        const std::string name = std::string("--") + o->name;
        if (element != name && element.rfind(name + "=", 0) != 0) Refuse(UnknownOption(element));
        if (c == ':') Refuse(name + " needs a value");
        switch (c) {
            case kOutput:
                p.options.output = optarg;
                break;
            case kTitle:
                p.options.title = optarg;
                break;
            case kAuthor:
                p.options.authors.emplace_back(optarg);
                break;
            case kCoverFrom:
                p.options.coverFrom = ParseBookNumber(optarg);
                break;
            case kFlatToc:
                p.options.flatToc = true;
                break;
            case kHelp:
                p.help = true;
                break;
        }
    }
    for (int i = optind; i < argc; ++i) p.options.inputs.emplace_back(args[i]);
    return p;
}

// A refusal as a user reads it in a message box: which book, and why.
std::string UserLine(const MergeError& e) {
    // Every name and detail is escaped and shortened: the window shows this line.
    std::string line;
    if (!e.Book().empty())
        line = "The book \"" + ForMessage(e.Book()) + "\" cannot be joined: ";
    else if (e.Code() == ErrorCode::OutputFailed)
        line = "The joined book \"" + ForMessage(e.Entry()) + "\" cannot be written: ";
    else
        line = "EpubMerge cannot run: ";
    std::string reason = Describe(e.Code());
    if (e.Code() == ErrorCode::OutputFailed || e.Code() == ErrorCode::BadArguments)
        reason = ForMessage(e.Message(), 400);
    else if (!e.Message().empty())
        reason += " (" +
                  (e.Entry().empty() || !e.Book().size()
                       ? ForMessage(e.Message(), 400)
                       : ForMessage(e.Entry()) + ": " + ForMessage(e.Message(), 400)) +
                  ")";
    return line + reason + ".";
}

}  // namespace

int RunCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Parsed parsed;
    try {
        parsed = Parse(argc, argv);
    } catch (const MergeError& e) {
        err << "error: " << e.what() << "\n" << kUsage << UserLine(e) << "\n";
        return 2;
    }
    if (parsed.help) {
        out << kUsage;
        return 0;
    }
    return JoinAndReport(parsed.options, err);
}

int JoinAndReport(const MergeOptions& options, std::ostream& err) {
    EpubMerger merger(options);
    try {
        const Warnings warnings = merger.Run();
        for (const auto& w : warnings) err << "warning: " << w.what() << "\n";
        return 0;
    } catch (const MergeError& e) {
        const auto& all = merger.Errors().empty() ? std::vector<MergeError>{e} : merger.Errors();
        for (const auto& x : all) err << "error: " << x.what() << "\n";
        std::string last = UserLine(all.front());
        if (all.size() > 1)
            last += " " + std::to_string(all.size() - 1) + " more book" +
                    (all.size() > 2 ? "s" : "") + " cannot be joined either; nothing was written.";
        err << last << "\n";
        return e.Code() == ErrorCode::BadArguments ? 2 : 1;
    } catch (const std::exception& e) {
        err << "error: " << ForMessage(e.what(), 400) << "\n";
        err << "The books cannot be joined: " << ForMessage(e.what(), 400) << ".\n";
        return 1;
    }
}

}  // namespace epubmerge
