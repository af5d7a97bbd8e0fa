#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BookPath.h"

namespace epubmerge {

// One entry of a table of contents, landmarks or page list.
struct TocEntry {
    std::string label;
    std::optional<ResolvedLink> link;  // none for a heading (<span>) that only groups
    std::string epubType;              // landmarks carry their type
    std::vector<TocEntry> children;
};

// What a book offers to navigate by.
struct BookNavigation {
    std::vector<TocEntry> toc;
    std::vector<TocEntry> landmarks;
    std::vector<TocEntry> pageList;
};

// Gives back the navigation parsed from an EPUB 3 navigation document found at
// `entry`, or nothing when it is not well-formed.
std::optional<BookNavigation> ParseNavigationDocument(std::string_view xml,
                                                      const std::string& entry);
// Gives back the navigation parsed from an NCX found at `entry`, or nothing
// when it is not well-formed. NCX has no landmarks.
std::optional<BookNavigation> ParseNcx(std::string_view xml, const std::string& entry);

// Gives back the text of a content document's first heading (h1 to h6) that
// is not blank, else of its title, else "": what names an entry of a table of
// contents whose own label is blank.
std::string DocumentHeading(std::string_view xhtml);

}  // namespace epubmerge
