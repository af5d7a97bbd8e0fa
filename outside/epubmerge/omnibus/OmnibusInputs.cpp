/*
 * Turns the inputs into the list of books to open. Each intact joined book is split into its own
 * temporary folder, and each of its books is recorded with the name messages should show.
 * `firsts_` maps each input to where its books start in `paths_`. The folders last as long as the
 * object; a constructor that fails removes those it already made.
 */
#include "OmnibusInputs.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Omnibus.h"
#include "OmnibusSplit.h"
#include "TextTools.h"

namespace epubmerge {
OmnibusInputs::OmnibusInputs(const std::vector<std::string>& inputs, Warnings& warnings) {
    try {
        for (const std::string& input : inputs) {
            // This is recorded before the input's books are added. For example, inputs a, an
            // omnibus of three, and b give `firsts_` 1, 2, 5 over five paths.
            firsts_.push_back(static_cast<int>(paths_.size()) + 1);
            std::string reason;
            const Omnibus::Kind kind = Omnibus::Inspect(input, reason);
            if (kind == Omnibus::Kind::Changed)
                warnings.emplace_back(ErrorCode::JoinedWhole, input, "", reason);
            if (kind != Omnibus::Kind::Intact) {
                paths_.push_back(input);
                continue;
            }
            // An unset or empty `TMPDIR` falls back to /tmp. `mkdtemp` fills in the XXXXXX in
            // place and makes the folder with mode 0700.
            const char* tmp = std::getenv("TMPDIR");
            std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/foliobind-split-XXXXXX";
            if (!::mkdtemp(folder.data()))
                throw MergeError(ErrorCode::OutputFailed, "", folder,
                                 std::string("no private folder for the books of \"") + input +
                                     "\": " + std::strerror(errno));
            folders_.push_back(folder);
            SplitOptions split;
            split.omnibus = input;
            split.folder = folder;
            for (const std::string& book : SplitOmnibus(split)) {
                shown_[book] = input + ": " + FileName(book);
                paths_.push_back(book);
            }
        }
    } catch (...) {
        for (const auto& folder : folders_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        throw;
    }
}

OmnibusInputs::~OmnibusInputs() {
    for (const auto& folder : folders_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// Zero, negative or out-of-range inputs come back unchanged. In the example above, input 3 gives
// 5.
int OmnibusInputs::Position(int input) const {
    if (input <= 0 || input > static_cast<int>(firsts_.size())) return input;
    return firsts_[static_cast<std::size_t>(input) - 1];
}

// Only errors naming a split book's temporary path are rewritten; all others come back as they
// were.
MergeError OmnibusInputs::Shown(const MergeError& e) const {
    const auto found = shown_.find(e.Book());
    if (found == shown_.end()) return e;
    return MergeError(e.Code(), found->second, e.Entry(), e.Message(), e.Offset());
}

}  // namespace epubmerge
