#pragma once

#include <string>
#include <string_view>

namespace epubmerge {

// The head of an EPUB 2 content document after the least change EPUB 3 needs.
struct UpgradedHead {
    std::string text;
    bool changed = false;
};

// Gives back the head with its DOCTYPE made "<!DOCTYPE html>" and each
// <meta http-equiv="Content-Type"> removed; every other byte is kept. A
// DOCTYPE that declares its own entities stays: the body may use them.
// epubcheck rejects both in an EPUB 3 package, and nothing else is needed.
UpgradedHead UpgradeEpub2Head(std::string_view head);

// Gives back how many leading bytes of a document make up its head: up to
// the end of "</head>" or the start of "<body", else all of it.
std::size_t HeadLength(std::string_view document);

}  // namespace epubmerge
