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
    // Why the result is not well-formed XML ("line 4: ...") when the book's
    // own document is not either; empty when it is.
    std::string notWellFormed;
    // Why the upgrade of a document that parsed did not parse: the engine's
    // fault. `text` is then the document with only its head upgraded (or as
    // it came, in UTF-8, when even that does not parse).
    std::string notUpgraded;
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
// could be mended and `notWellFormed` set. The upgrade never makes a
// document worse: one that parsed and whose upgrade does not is carried
// with `notUpgraded` set.
UpgradedDocument UpgradeEpub2Document(std::string_view document, const std::string& title = "");

// For the tests of that guard only: `damage` (null: none) is applied to every
// upgraded text before it is checked.
void SetEpub2UpgradeDamageForTest(void (*damage)(std::string& text));

// What the upgrade of one book's documents left: a user reads it in one
// warning for the book.
class Epub2UpgradeReport {
  public:
    void Add(const std::string& entry, const std::set<std::string>& kept,
             const std::string& notWellFormed, const std::string& notUpgraded = "");
    bool Empty() const { return kept_.empty() && broken_.count == 0 && notUpgraded_.count == 0; }
    // "kept as they were: table@frame, <frameset>; not well-formed XML,
    // carried as it is: text/c1.xhtml (line 3: ...); the engine could not
    // upgrade it ...: text/c2.xhtml (line 9: ...)"
    std::string Text() const;

  private:
    // Documents named in the warning: the first few, and how many in all.
    struct Documents {
        std::vector<std::string> first;
        std::size_t count = 0;
        void Add(std::string what);
        void AppendTo(std::string& out, const char* label) const;
    };
    std::set<std::string> kept_;
    Documents broken_;
    Documents notUpgraded_;
};

}  // namespace epubmerge
