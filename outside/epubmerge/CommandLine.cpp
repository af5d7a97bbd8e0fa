/*
 * Turns EpubMerge's command line into MergeOptions, runs an EpubMerger with them and reports the
 * outcome as text on the two streams and as an exit status. Parse reads the arguments into a
 * Parsed value; RunCommand then either prints the usage or builds the merger and calls Run;
 * UserLine turns a MergeError into the one-sentence summary written last on the error stream.
 * Status 0 means joined or help shown, 2 a command line that cannot be understood, and 1 any other
 * failure.
 */
#include <ostream>
#include <string_view>

#include "EpubMerger.h"

namespace epubmerge {
namespace {

// Printed to the output stream for --help, and after the error line on the error stream when the
// command line cannot be parsed.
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

// Reads argv[1] onward in order. Any unknown option or missing value throws a BadArguments
// MergeError, even when --help is also given.
Parsed Parse(int argc, char** argv) {
    Parsed p;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        // Matches either --name=value or --name value. The second form consumes the next argument,
        // so "--title --flat-toc" sets the title to "--flat-toc". "--outputs=x" matches no name
        // and falls through to the unknown-option error.
        auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                arg[name.size()] == '=')
                return std::string(arg.substr(name.size() + 1));
            if (arg == name) {
                if (i + 1 >= argc)
                    throw MergeError(ErrorCode::BadArguments, "", "",
                                     std::string(name) + " needs a value");
                return std::string(argv[++i]);
            }
            return std::nullopt;
        };
        // Anything after "--", an empty argument, or one not starting with a dash is an input
        // path. A lone "-" is an input too.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            p.options.inputs.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            p.help = true;
        } else if (arg == "--flat-toc") {
            p.options.flatToc = true;
        } else if (auto v = value("--output")) {
            p.options.output = *v;
        } else if (auto v = value("--title")) {
            p.options.title = *v;
        } else if (auto v = value("--author")) {
            p.options.authors.push_back(*v);
        } else if (auto v = value("--cover-from")) {
            try {
                std::size_t used = 0;
                // used counts the characters stoi consumed, so "2x" is refused while "2" is
                // accepted. Empty or out-of-range text throws from stoi itself.
                p.options.coverFrom = std::stoi(*v, &used);
                if (used != v->size()) throw std::invalid_argument("trailing");
            } catch (const std::exception&) {
                throw MergeError(ErrorCode::BadArguments, "", "",
                                 "--cover-from needs a book number, not \"" + *v + "\"");
            }
        } else {
            throw MergeError(ErrorCode::BadArguments, "", "",
                             "unknown option \"" + std::string(arg) + "\"");
        }
    }
    return p;
}

// A refusal as a user reads it in a message box: which book, and why.
std::string UserLine(const MergeError& e) {
    std::string line;
    if (!e.Book().empty())
        line = "The book \"" + e.Book() + "\" cannot be joined: ";
    else if (e.Code() == ErrorCode::OutputFailed)
        line = "The joined book \"" + e.Entry() + "\" cannot be written: ";
    else
        line = "EpubMerge cannot run: ";
    std::string reason = Describe(e.Code());
    if (e.Code() == ErrorCode::OutputFailed || e.Code() == ErrorCode::BadArguments)
        reason = e.Message();
    else if (!e.Message().empty())
        reason +=
            " (" +
            (e.Entry().empty() || !e.Book().size() ? e.Message() : e.Entry() + ": " + e.Message()) +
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
    EpubMerger merger(parsed.options);
    try {
        const Warnings warnings = merger.Run();
        for (const auto& w : warnings) err << "warning: " << w.what() << "\n";
        return 0;
    } catch (const MergeError& e) {
        // The merger may have collected one error per book; the thrown one stands alone only when
        // none were collected. With three, the summary names the first and adds "2 more books
        // cannot be joined either".
        const auto& all = merger.Errors().empty() ? std::vector<MergeError>{e} : merger.Errors();
        for (const auto& x : all) err << "error: " << x.what() << "\n";
        std::string last = UserLine(all.front());
        if (all.size() > 1)
            last += " " + std::to_string(all.size() - 1) + " more book" +
                    (all.size() > 2 ? "s" : "") + " cannot be joined either; nothing was written.";
        err << last << "\n";
        return e.Code() == ErrorCode::BadArguments ? 2 : 1;
    } catch (const std::exception& e) {
        err << "error: " << e.what() << "\n";
        err << "The books cannot be joined: " << e.what() << ".\n";
        return 1;
    }
}

}  // namespace epubmerge
