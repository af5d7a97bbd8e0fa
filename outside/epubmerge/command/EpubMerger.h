#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "MergeError.h"
#include "MergeOptions.h"

namespace epubmerge {

class OmnibusInputs;

// Joins EPUB books into one. Each book keeps its whole tree in a folder of
// its own ("book01/", "book02/", ...), copied entry by entry without
// decompressing; only package documents, navigation, obfuscated fonts and the
// EPUB 2 documents going into an EPUB 3 book, with their book's style sheets,
// are read and rewritten.
class EpubMerger {
  public:
    explicit EpubMerger(MergeOptions options);

    // Writes the joined book and gives back the warnings met on the way.
    // Throws MergeError; when books are refused, the first refusal is thrown
    // and Errors() lists them all. Nothing is written on failure.
    Warnings Run();
    // Gives back every refusal of the last Run().
    const std::vector<MergeError>& Errors() const { return errors_; }

  private:
    void Join(const OmnibusInputs& inputs, Warnings& warnings);

    MergeOptions options_;
    std::vector<MergeError> errors_;
};

// Runs the join as the command does and reports to err: "warning: ..." lines, or
// "error: ..." lines and a last line a user can read on its own. Gives back the
// command's exit status: 0 joined, 1 refused or failed, 2 bad arguments.
int JoinAndReport(const MergeOptions& options, std::ostream& err);

// The whole "EpubMerge" command: parses args (argv[0] is the plug-in's name),
// runs the join, prints "warning: ..." and "error: ..." lines to err. The last
// line on failure is a reason a user can read on its own. Gives back the exit
// status: 0 joined, 1 refused or failed, 2 bad arguments.
int RunCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace epubmerge
