#include <algorithm>
#include <ostream>
#include <string_view>
#include <vector>

#include "CommandOptions.h"
#include "EpubMerger.h"
#include "SafeText.h"

namespace epubmerge {

const char* const kMergeOptionsHelp =
    "  -o, --output=OUT.epub   where to write the joined book; an existing file is\n"
    "                          replaced only when the joined book is complete\n"
    "      --title=TITLE       title of the joined book (default: one book keeps its\n"
    "                          own; books of one series make the series' name and\n"
    "                          numbers, \"Saga 1\u20133\"; else the titles in order,\n"
    "                          \"A, B & C\", shortened to \"A, B & 3 more\" past 100\n"
    "                          characters)\n"
    "      --author=NAME       an author of the joined book; repeat for more\n"
    "                          (default: every book's creators, without repeats)\n"
    "      --cover-from=N      take the cover of book N (1 = first, the default;\n"
    "                          0 = no cover)\n"
    "      --flat-toc          one-level table of contents, for readers that show\n"
    "                          no nesting\n"
    "  -h, --help              show this text\n";

bool CommandLine::Has(std::string_view name) const {
    return std::any_of(own.begin(), own.end(), [&](const auto& o) { return o.first == name; });
}

namespace {

enum class Meaning { Output, Title, Author, CoverFrom, FlatToc, Help, FrontEnds };

struct Known {
    FrontEndOption option;
    Meaning meaning;
};

std::vector<Known> KnownOptions(const std::vector<FrontEndOption>& own) {
    std::vector<Known> known = {
        {{"output", 'o', true, false}, Meaning::Output},
        {{"title", 0, true, false}, Meaning::Title},
        {{"author", 0, true, false}, Meaning::Author},
        {{"cover-from", 0, true, false}, Meaning::CoverFrom},
        {{"flat-toc", 0, false, false}, Meaning::FlatToc},
        {{"help", 'h', false, true}, Meaning::Help},
    };
    for (const auto& o : own) {
        for (const auto& k : known)
            if (k.option.name == o.name || (o.letter && k.option.letter == o.letter))
                throw std::logic_error("the option --" + o.name + " is named twice");
        known.push_back({o, Meaning::FrontEnds});
    }
    return known;
}

UsageError Unknown(const std::string& typed) {
    return UsageError("unknown option \"" + typed + "\"");
}

// A book's place in the list: digits only, so "-1", "+2" and "2x" are no numbers.
int BookNumber(const std::string& value) {
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError("--cover-from needs a book number, not \"" + value + "\"");
    return std::stoi(value);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<FrontEndOption>& own) {
    const std::vector<Known> known = KnownOptions(own);
    CommandLine line;
    bool answered = false;  // an option that needs no output or books was given
    bool booksOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& typed = args[i];
        if (booksOnly || typed.size() < 2 || typed[0] != '-') {
            line.options.inputs.push_back(typed);
            continue;
        }
        if (typed == "--") {
            booksOnly = true;
            continue;
        }
        const bool isLong = typed.compare(0, 2, "--") == 0;
        const std::size_t equals = isLong ? typed.find('=') : std::string::npos;
        const std::string_view name = std::string_view(typed).substr(0, equals).substr(2);
        // Whole names only: "--out" is no "--output".
        const auto match = std::find_if(known.begin(), known.end(), [&](const Known& k) {
            if (isLong) return name == k.option.name;
            return typed.size() == 2 && k.option.letter && typed[1] == k.option.letter;
        });
        if (match == known.end()) throw Unknown(typed);
        const FrontEndOption& o = match->option;
        std::string value;
        if (equals != std::string::npos) {
            if (!o.takesValue) throw Unknown(typed);
            value = typed.substr(equals + 1);
        } else if (o.takesValue) {
            if (i + 1 == args.size())
                throw UsageError(isLong ? typed + " needs a value"
                                        : "option \"" + typed + "\" needs a value");
            value = args[++i];
        }
        answered = answered || o.answersAlone;
        switch (match->meaning) {
            case Meaning::Output:
                line.options.output = value;
                break;
            case Meaning::Title:
                line.options.title = value;
                break;
            case Meaning::Author:
                line.options.authors.push_back(value);
                break;
            case Meaning::CoverFrom:
                line.options.coverFrom = BookNumber(value);
                break;
            case Meaning::FlatToc:
                line.options.flatToc = true;
                break;
            case Meaning::Help:
                line.help = true;
                break;
            case Meaning::FrontEnds:
                line.own.emplace_back(o.name, value);
                break;
        }
    }
    if (answered) return line;
    if (line.options.output.empty()) throw UsageError("no output file: name it with -o OUT.epub");
    if (line.options.inputs.empty()) throw UsageError("no books to join");
    return line;
}

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<FrontEndOption>& own) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return ParseCommandLine(args, own);
}

namespace {

const std::string kUsage = std::string(
                               "Usage: EpubMerge --output=OUT [options] IN1 IN2 ...\n"
                               "Joins EPUB books into one, in the order given.\n"
                               "\n") +
                           kMergeOptionsHelp + "\nOptions are spelt in full (--output, not --out).\n";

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
    CommandLine parsed;
    try {
        parsed = ParseCommandLine(argc, argv);
    } catch (const UsageError& u) {
        const MergeError e(ErrorCode::BadArguments, "", "", u.what());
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
