#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MergeOptions.h"

namespace epubmerge {

// The command line of a join, read the same way by the "EpubMerge" command
// and by foliobind-join, so a script moves from one to the other unchanged.
//
// The rule: an option is spelt in full or not at all. "--out" is not taken for
// "--output": a script written against an abbreviation would start failing, or
// worse set another option, the day a new option shares its prefix. Likewise
// "-o" and "-h" stand alone ("-hx" and "-oOUT" are refused). A value follows
// "=" or comes as the next argument; an option that takes none refuses "=".
// Books may stand anywhere; after "--" every argument is a book.
//
// The options both commands know:
//   -o, --output=OUT   --title=TITLE   --author=NAME (repeated)
//   --cover-from=N     --flat-toc      -h, --help
// A front end adds its own options (foliobind-join's --version) through
// FrontEndOption; they follow the same rule.
struct FrontEndOption {
    std::string name;       // the long name, without "--"
    char letter = 0;        // a one-letter name, or 0
    bool takesValue = false;
    bool answersAlone = false;  // like --help: no output or books are needed with it
};

struct CommandLine {
    bool help = false;
    MergeOptions options;
    // The front end's own options as given, in order: name and value ("" for none).
    std::vector<std::pair<std::string, std::string>> own;
    bool Has(std::string_view name) const;
};

// A command line that cannot be understood; what() is the reason, one line,
// naming the argument at fault as it was typed.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads args (without the program's name). Unless --help or an option that
// answers alone was given, an output and at least one book are required.
// Throws UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::vector<FrontEndOption>& own = {});
// The same for a main()'s arguments: argv[0] is the program's name.
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<FrontEndOption>& own = {});

// The help lines of the options both commands know, for a front end's usage
// text: one place says what the join does by default.
extern const char* const kMergeOptionsHelp;

}  // namespace epubmerge
