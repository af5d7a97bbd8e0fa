#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MergeError.h"

namespace epubmerge {

// The books of a join, where a book Foliobind joined brings its own books
// in its place: each intact one is split (Omnibus) into a private folder
// under TMPDIR, removed with this object, and its books join as books of
// their own, so that joining "Saga 1–2" with "Saga 3" gives "Saga 1–3" and
// not a book inside a book. A joined book changed after its join goes in as
// one book, with a warning that says why.
class OmnibusInputs {
  public:
    // Throws MergeError naming the joined book when it cannot be split.
    OmnibusInputs(const std::vector<std::string>& inputs, Warnings& warnings);
    ~OmnibusInputs();
    OmnibusInputs(const OmnibusInputs&) = delete;
    OmnibusInputs& operator=(const OmnibusInputs&) = delete;

    // The books to open, in order.
    const std::vector<std::string>& Paths() const { return paths_; }
    // Gives back where the given input (1-based, as the caller numbered
    // them) begins among Paths(), 1-based; 0 stays 0.
    int Position(int input) const;
    // Gives back the error or warning with a split book named as the user
    // knows it ("omnibus.epub: alice.epub") instead of by its temporary path.
    MergeError Shown(const MergeError& e) const;

  private:
    std::vector<std::string> paths_;
    std::vector<int> firsts_;                  // per input, its first place in paths_
    std::map<std::string, std::string> shown_;  // temporary path -> name in messages
    std::vector<std::string> folders_;
};

}  // namespace epubmerge
