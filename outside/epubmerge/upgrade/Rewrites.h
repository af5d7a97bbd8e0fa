#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XhtmlTokens.h"

namespace epubmerge {

// What the rewrites of one start tag decided beyond the tag itself.
struct TagChange {
    bool changed = false;
    bool drop = false;                                        // the element's tags go
    std::vector<std::pair<std::string, std::string>> styles;  // CSS to add, in order
    std::string inside;   // markup written just inside the start tag
    std::string padding;  // a table's cellpadding, for its cells
};

// What a rewrite may look at beside the tag.
struct RewriteContext {
    std::set<std::string>& ids;   // every id of the document, names made ids included
    std::set<std::string>& kept;  // what was kept as it was, for the book's warning
    bool root = false;            // the tag opens the document's root element
    std::string cellPadding;      // the cellpadding of the innermost open table
    std::string_view after;       // the document after the tag
};

// Rewrites one start tag of an HTML element by the table of rewrites (the
// README's "EPUB 2 documents in an EPUB 3 book", a function per row).
void RewriteStartTag(xhtml::StartTag& tag, RewriteContext& context, TagChange& change);

// Notes a construct kept as it was; the warning names a few dozen at most.
void KeepConstruct(std::set<std::string>& kept, std::string what);

}  // namespace epubmerge
