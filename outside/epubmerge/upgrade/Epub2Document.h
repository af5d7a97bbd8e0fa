#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace epubmerge {

// An EPUB 2 content document made fit for an EPUB 3 book.
struct UpgradedDocument {
    std::string text;
    // What EPUB 3 no longer allows and has no rewrite that keeps its
    // rendering ("<frameset>", "table@rules"), kept as it was.
    std::set<std::string> kept;
    // Why the result is not well-formed XML ("line 4: ..."); empty when it is.
    std::string notWellFormed;
};

// Gives back the document upgraded to XHTML as EPUB 3 knows it: its HTML
// named entities become their characters (the five of XML stay), obsolete
// elements and presentational attributes become their current forms with the
// same rendering (mostly inline CSS), <a name> targets gain their id, the
// http-equiv metas HTML does not allow go, the DOCTYPE becomes
// "<!DOCTYPE html>" and the text is UTF-8. Text, ids, links and alternative
// texts stay as they were, and so does every byte of a tag the upgrade has no
// reason to touch. An empty <title>, which HTML does not allow, gets `title`
// (the book's). A document that does not parse even then comes back with what
// could be mended and `notWellFormed` set.
UpgradedDocument UpgradeEpub2Document(std::string_view document, const std::string& title = "");

// What the upgrade of one book's documents left: a user reads it in one
// warning for the book.
class Epub2UpgradeReport {
  public:
    void Add(const std::string& entry, const std::set<std::string>& kept,
             const std::string& notWellFormed);
    bool Empty() const { return kept_.empty() && broken_.empty(); }
    // "kept as they were: table@frame, <frameset>; not well-formed XML,
    // carried as it is: text/c1.xhtml (line 3: ...)"
    std::string Text() const;

  private:
    std::set<std::string> kept_;
    std::vector<std::string> broken_;
    std::size_t brokenCount_ = 0;
};

}  // namespace epubmerge
