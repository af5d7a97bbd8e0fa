/*
 * Maps an EPUB 2 guide type to its EPUB 3 landmark by a linear search of a fixed table of pairs.
 * Most names pass through unchanged, a few are renamed, and an unknown type gives an empty string.
 */
#include "LandmarkTable.h"

#include <utility>

namespace epubmerge {

std::string LandmarkFor(const std::string& guideType) {
    static const std::pair<const char*, const char*> table[] = {
        {"cover", "cover"},
        {"title-page", "titlepage"},
        {"toc", "toc"},
        {"text", "bodymatter"},
        {"preface", "preface"},
        {"foreword", "foreword"},
        {"copyright-page", "copyright-page"},
        {"index", "index"},
        {"glossary", "glossary"},
        {"acknowledgements", "acknowledgments"},
        {"bibliography", "bibliography"},
        {"colophon", "colophon"},
        {"dedication", "dedication"},
        {"epigraph", "epigraph"},
        {"loi", "loi"},
        {"lot", "lot"},
        {"notes", "rearnotes"}};
    // Matching is exact and case-sensitive, so "Text" finds nothing, while "text" gives
    // "bodymatter" and "notes" gives "rearnotes".
    for (const auto& [from, to] : table)
        if (guideType == from) return to;
    return {};
}

}  // namespace epubmerge
