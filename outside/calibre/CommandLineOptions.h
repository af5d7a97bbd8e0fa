#pragma once

#include <getopt.h>

#include <string>

namespace toolkit {

// getopt_long over one program's arguments, held to the syntax these programs have
// always taken: "-x", "-x VALUE", "--name", "--name VALUE" and "--name=VALUE". getopt
// stays quiet: the programs word their own messages, naming the argument as it was
// typed. Options end at the first argument that is not one; these programs take no
// operands, so such an argument (and a "--", which they never take either) comes back
// as kUnknown.
class CommandLineOptions {
  public:
    static constexpr int kMissingValue = ':';
    static constexpr int kUnknown = '?';

    // shortOptions in getopt's form ("a:lr:h"); longOptions ends with a zero row.
    CommandLineOptions(int argc, char** argv, const char* shortOptions, const option* longOptions)
        : argc_(argc),
          argv_(argv),
          shortOptions_(std::string("+:") + shortOptions),
          longOptions_(longOptions) {
        optind = 0;  // a fresh start, also for a second parse in one process
        opterr = 0;
    }

    // Gives back the next option's value ('a', 'h', ...), kMissingValue, kUnknown, or 0
    // when every argument has been read.
    int Next() {
        const int before = optind == 0 ? 1 : optind;
        const int found = ::getopt_long(argc_, argv_, shortOptions_.c_str(), longOptions_, nullptr);
        // Without permuting, an option (or the rest of a cluster) always begins at the
        // argument getopt stood on, whatever value it then takes from the next one.
        current_ = before;
        if (found == -1) {
            // A "--" that getopt took as the end of the options counts as unknown too.
            if (optind > before) return kUnknown;
            return optind < argc_ ? kUnknown : 0;
        }
        if (found == kUnknown) return kUnknown;
        // getopt also takes abbreviated long names, clusters ("-lh") and values glued to
        // a short option ("-aFILE"); these programs never did, and still refuse them.
        const int asked = found == kMissingValue ? optopt : found;
        return IsWhole(Current(), asked) ? found : kUnknown;
    }

    // The value of the option Next gave back.
    std::string Value() const { return optarg != nullptr ? optarg : ""; }
    // The argument, as typed, that Next's last answer is about.
    std::string Current() const { return current_ < argc_ ? argv_[current_] : ""; }
    // The index of the first argument not yet read as an option or an option's value.
    int Rest() const { return optind; }

  private:
    // Whether the argument is written out as the option: "-x", "--name" or "--name=VALUE".
    bool IsWhole(const std::string& argument, int wanted) const {
        if (argument.size() == 2 && argument[0] == '-' && argument[1] == wanted) return true;
        for (const struct option* o = longOptions_; o->name != nullptr; ++o) {
            if (o->val != wanted) continue;
            const std::string name = std::string("--") + o->name;
            if (argument == name) return true;
            if (o->has_arg != no_argument && argument.rfind(name + "=", 0) == 0) return true;
        }
        return false;
    }

    int argc_;
    char** argv_;
    std::string shortOptions_;
    const option* longOptions_;
    int current_ = 0;
};

}  // namespace toolkit
