#include "Epub2Document.h"

// How the document is read. libxml2's own parser would give us the document
// as events (entities resolved through a getEntity callback, no DTD loaded),
// but writing those events back out changes every tag: quotes, spacing,
// character references and empty-element forms. An EPUB 2 document must keep
// every byte the upgrade has no reason to change, so the rewrite works on the
// document's own tokens (XhtmlTokens: tags, text, comments, CDATA, the
// DOCTYPE) and copies every untouched token as it was; what changes in a
// start tag is decided by the table of rewrites (Rewrites.cpp). libxml2
// still does what it is trusted for: HTML 4's entity table (htmlEntityLookup:
// the Latin-1, symbol and special sets the XHTML 1.1 DTD declares) and the
// final well-formedness check of the result (XmlCheck).
#include <libxml/HTMLparser.h>

#include <atomic>
#include <cctype>
#include <map>
#include <vector>

#include "DocumentEncoding.h"
#include "Epub2StyleSheet.h"
#include "Epub2Upgrade.h"
#include "Rewrites.h"
#include "XhtmlTokens.h"
#include "XmlCheck.h"

namespace epubmerge {

using namespace xhtml;

namespace {

bool IsXmlEntity(std::string_view name) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// Nesting deeper than this is no book's; libxml2 itself reads 256 levels.
constexpr std::size_t kMaxDepth = 1024;
// How much a document's own entities may add to it.
constexpr std::size_t kExpansionAllowance = 1024 * 1024;

// One pass over the document's tokens: text has its entities expanded, the
// DOCTYPE is replaced, start tags go through the table of rewrites, end tags
// follow their start tags' renames, and what no rewrite concerns is copied.
class Upgrader {
  public:
    Upgrader(std::string_view in, const std::string& title) : in_(in), title_(title) {}

    UpgradedDocument Run() {
        CollectIds();
        out_.reserve(in_.size() + in_.size() / 16);
        std::size_t i = 0;
        while (i < in_.size()) {
            if (open_.size() > kMaxDepth) {
                // Deeper than any book nests (and than XML parsers read): the
                // rest goes as it is, and the check reports it.
                out_.append(in_.substr(i));
                break;
            }
            i = Token(i);
        }
        WriteHints();
        UpgradedDocument result;
        result.text = std::move(out_);
        result.kept = std::move(kept_);
        return result;
    }

  private:
    struct Open {
        std::string name;
        std::string written;  // the name written for it; empty: its tags are dropped
        bool foreign = false;
        bool table = false;
        bool openColgroup = false;  // a table's <col>s wrapped in a <colgroup> of ours
        std::string lastChild;      // the last child element opened in it
    };

    // Writes the token at `at` upgraded; gives back the index past it.
    std::size_t Token(std::size_t at) {
        if (in_[at] != '<') {
            std::size_t end = in_.find('<', at);
            if (end == std::string_view::npos) end = in_.size();
            // A style element's rules must find the renamed elements and
            // retired attributes as the book's style sheets do (Gutenberg's
            // books keep theirs in the head).
            if (InStyle())
                AppendExpanded(out_, UpgradeEpub2StyleSheet(in_.substr(at, end - at)), 0);
            else
                AppendExpanded(out_, in_.substr(at, end - at), 0);
            return end;
        }
        if (StartsWithNoCase(in_, at, "<!DOCTYPE")) {
            const std::size_t end = SkipMarkup(in_, at);
            ReplaceDoctype(in_.substr(at, end - at));
            return end;
        }
        if (const std::size_t end = SkipMarkup(in_, at)) {
            if (InStyle() && StartsWith(in_, at, "<![CDATA[") && end - at >= 12 &&
                StartsWith(in_, end - 3, "]]>")) {
                out_ += "<![CDATA[";
                out_ += UpgradeEpub2StyleSheet(in_.substr(at + 9, end - at - 12));
                out_ += "]]>";
            } else {
                out_.append(in_.substr(at, end - at));
            }
            return end;
        }
        if (StartsWith(in_, at, "</")) return EndTag(at);
        if (at + 1 < in_.size() && IsNameStart(in_[at + 1])) return StartTag(at);
        out_ += '<';
        return at + 1;
    }

    bool InStyle() const {
        return !open_.empty() && !open_.back().foreign && open_.back().name == "style";
    }

    // Ids are looked up before <a name> gains one, so that none is made
    // twice; the DOCTYPE is read first, since ids may hold its entities.
    void CollectIds() {
        std::size_t i = 0;
        while ((i = in_.find('<', i)) != std::string_view::npos) {
            if (const std::size_t end = SkipMarkup(in_, i)) {
                if (!doctypeRead_ && StartsWithNoCase(in_, i, "<!DOCTYPE"))
                    ReadDoctype(in_.substr(i, end - i));
                i = end;
                continue;
            }
            xhtml::StartTag tag;
            if (i + 1 < in_.size() && IsNameStart(in_[i + 1])) {
                const std::size_t end = ParseStartTag(in_, i, tag);
                if (end != std::string_view::npos) {
                    if (Attribute* id = tag.Find("id")) {
                        std::string value;
                        AppendExpanded(value, id->value, '"', false);
                        ids_.insert(Decode(value));
                    }
                    i = end;
                    continue;
                }
            }
            ++i;
        }
    }

    // Copies text (or an attribute value, quoted by `quote`) to `out` with
    // every named reference XML does not know replaced by its character.
    // `counted`: the DOCTYPE's own entities spend the expansion budget.
    void AppendExpanded(std::string& out, std::string_view raw, char quote, bool counted = true) {
        std::size_t i = 0;
        while (i < raw.size()) {
            const std::size_t amp = raw.find('&', i);
            if (amp == std::string_view::npos) break;
            // Any XML Name: books declare "&author-name;" and "&ch.1;".
            std::size_t end = amp + 1;
            if (end < raw.size() && IsNameStart(raw[end]))
                while (end < raw.size() && IsNameChar(raw[end])) ++end;
            if (end == amp + 1 || end >= raw.size() || raw[end] != ';') {
                out.append(raw.substr(i, amp + 1 - i));
                i = amp + 1;
                continue;
            }
            out.append(raw.substr(i, amp - i));
            AppendEntity(out, raw.substr(amp, end + 1 - amp), quote, counted);
            i = end + 1;
        }
        out.append(raw.substr(i));
    }

    // Writes one named reference ("&name;") as its text where it can. The
    // document's own declarations win over HTML's table.
    void AppendEntity(std::string& out, std::string_view reference, char quote, bool counted) {
        const std::string name(reference.substr(1, reference.size() - 2));
        if (IsXmlEntity(name) || (doctypeKept_ && ownNames_.count(name))) {
            out.append(reference);
        } else if (auto declared = declared_.find(name); declared != declared_.end()) {
            // A budget, so that a short value referenced a million times
            // cannot grow the document without bound; past it the reference
            // stays (and the document is carried, see UpgradeEpub2Document).
            if (counted && expanded_ + declared->second.size() > in_.size() + kExpansionAllowance) {
                out.append(reference);
                return;
            }
            if (counted) expanded_ += declared->second.size();
            for (char c : declared->second) {
                if (quote && c == quote)
                    out += quote == '"' ? "&quot;" : "&apos;";
                else
                    out += c;
            }
        } else if (const htmlEntityDesc* known =
                       htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
            AppendUtf8(out, known->value);
        } else {
            KeepConstruct(kept_, "&" + name + ";");
            out.append(reference);
        }
    }

    // The DOCTYPE of XHTML 1.1 (or any other) gives way to HTML's, unless
    // ReadDoctype found it must stay.
    void ReplaceDoctype(std::string_view text) {
        if (doctypeKept_)
            out_.append(text);
        else
            out_ += "<!DOCTYPE html>";
    }

    // Entities the document declares for itself are replaced by their text
    // when that text is plain. The DOCTYPE stays when dropping it would lose
    // something: entities with markup, parameter or external ones (their
    // references would be left undefined) and attribute lists, whose
    // defaults (a #FIXED xmlns:epub) the document may rely on.
    void ReadDoctype(std::string_view text) {
        doctypeRead_ = true;
        const std::size_t open = text.find('[');
        if (open == std::string_view::npos) return;
        if (text.find("<!ATTLIST", open) != std::string_view::npos) {
            KeepConstruct(kept_, "DOCTYPE with attribute lists");
            doctypeKept_ = true;
        }
        std::size_t at = open;
        while ((at = text.find("<!ENTITY", at)) != std::string_view::npos) {
            std::size_t i = at + 8;
            while (i < text.size() && IsSpace(text[i])) ++i;
            const std::size_t n0 = i;
            while (i < text.size() && IsNameChar(text[i])) ++i;
            const std::string name(text.substr(n0, i - n0));
            ownNames_.insert(name);
            while (i < text.size() && IsSpace(text[i])) ++i;
            const std::size_t close = i < text.size() && (text[i] == '"' || text[i] == '\'')
                                          ? text.find(text[i], i + 1)
                                          : std::string_view::npos;
            const std::string_view value = close == std::string_view::npos
                                               ? std::string_view("<")
                                               : text.substr(i + 1, close - i - 1);
            if (name.empty() || value.find_first_of("<&%") != std::string_view::npos) {
                if (!doctypeKept_) KeepConstruct(kept_, "DOCTYPE with entity declarations");
                doctypeKept_ = true;
            } else {
                declared_.emplace(name, std::string(value));  // the first declaration binds
            }
            at = close == std::string_view::npos ? i : close;
        }
        if (doctypeKept_) declared_.clear();
    }

    std::size_t EndTag(std::size_t at) {
        std::size_t close = in_.find('>', at);
        if (close == std::string_view::npos) close = in_.size() - 1;
        const std::string name = Trim(in_.substr(at + 2, close - at - 2));
        // A stray end tag is looked for a few levels down only, so that a
        // hostile document of unmatched tags costs linear time.
        const std::size_t floor = open_.size() > 64 ? open_.size() - 64 : 0;
        for (std::size_t k = open_.size(); k-- > floor;) {
            if (open_[k].name != name) continue;
            const std::string written = open_[k].written;
            if (open_[k].table) paddings_.pop_back();
            if (k + 1 == open_.size()) CloseOwnWrappers(open_[k]);
            open_.resize(k);
            if (written == name)
                out_.append(in_.substr(at, close + 1 - at));
            else if (!written.empty())
                out_ += "</" + written + ">";
            return close + 1;
        }
        out_.append(in_.substr(at, close + 1 - at));
        return close + 1;
    }

    // What the upgrade opened inside an element is closed before it.
    void CloseOwnWrappers(const Open& element) {
        if (element.openColgroup) out_ += "</colgroup>";
        // HTML wants a description after the last term; DocBook's tables of
        // contents end their lists on a term. An empty one shows nothing.
        if (!element.foreign && element.name == "dl" && element.lastChild == "dt")
            out_ += "<dd></dd>";
    }

    std::size_t StartTag(std::size_t at) {
        xhtml::StartTag tag;
        const std::size_t end = ParseStartTag(in_, at, tag);
        if (end == std::string_view::npos) return CarryUnreadableTag(at);
        const std::string original = tag.name;
        const std::size_t colon = original.find(':');
        const std::string local =
            colon == std::string::npos ? original : original.substr(colon + 1);
        const bool foreign =
            (!open_.empty() && open_.back().foreign) || local == "svg" || local == "math";
        // Values are read with the same entities as text, before any
        // rewrite looks at them: <a name="caf&eacute;"> and its links agree.
        const bool expanded = ExpandAttributeEntities(tag);
        TagChange change;
        if (!foreign && colon == std::string::npos) {
            RewriteContext context{ids_, kept_, open_.empty(),
                                   paddings_.empty() ? std::string() : paddings_.back(),
                                   in_.substr(end)};
            RewriteStartTag(tag, context, change);
        }
        if (!open_.empty()) WrapColumns(open_.back(), original, foreign);
        if (change.drop) return DropElement(tag, original, foreign, end);
        KeepRetired(tag);
        if (!change.styles.empty()) AddHint(tag, change.styles);
        const bool table = !foreign && original == "table" && !tag.selfClosing;
        if (table) paddings_.push_back(change.padding);

        if (!change.changed && !expanded && tag.name == original)
            out_.append(in_.substr(at, end - at));
        else if (!tag.name.empty())
            WriteStartTag(tag, change.inside);
        if (!foreign && original == "title" && !title_.empty())
            if (const std::size_t past = FillEmptyTitle(tag, end)) return past;
        if (!foreign && !tag.selfClosing && (original == "head" || original == "html")) {
            std::size_t& at = original == "head" ? headAt_ : htmlAt_;
            if (at == std::string::npos) at = out_.size();
        }
        if (!tag.selfClosing) open_.push_back({original, tag.name, foreign, table, false, {}});
        return end;
    }

    // Not a tag XML reads: carried as it is, as far as its '>'.
    std::size_t CarryUnreadableTag(std::size_t at) {
        std::size_t close = in_.find('>', at);
        close = close == std::string_view::npos ? in_.size() : close + 1;
        out_.append(in_.substr(at, close - at));
        return close;
    }

    // XHTML 1.1 let <col> stand in a table; HTML only in a <colgroup>, which
    // HTML's own parser would have made around them.
    void WrapColumns(Open& parent, const std::string& child, bool foreign) {
        parent.lastChild = child;
        if (!foreign && parent.table && child == "col" && !parent.openColgroup) {
            out_ += "<colgroup>";
            parent.openColgroup = true;
        } else if (parent.openColgroup && child != "col") {
            out_ += "</colgroup>";
            parent.openColgroup = false;
        }
    }

    // A removed element takes its tags, and its line when it stood alone on it.
    std::size_t DropElement(const xhtml::StartTag& tag, const std::string& original, bool foreign,
                            std::size_t end) {
        std::size_t next = end;
        if (!tag.selfClosing) {
            std::size_t i = end;
            while (i < in_.size() && IsSpace(in_[i])) ++i;
            if (StartsWith(in_, i, "</" + original + ">"))
                next = i + original.size() + 3;
            else
                open_.push_back({original, "", foreign, false, false, {}});
        }
        DropIndentedLine(out_, in_.substr(next));
        return next;
    }

    // Named references in attribute values, wherever they are. Gives back
    // true when one was expanded.
    bool ExpandAttributeEntities(xhtml::StartTag& tag) {
        bool expanded = false;
        for (auto& a : tag.attributes) {
            if (a.value.find('&') == std::string::npos) continue;
            std::string value;
            AppendExpanded(value, a.value, a.quote);
            if (value != a.value) {
                a.value = std::move(value);
                expanded = true;
            }
        }
        return expanded;
    }

    void WriteStartTag(const xhtml::StartTag& tag, const std::string& inside) {
        out_ += '<';
        out_ += tag.name;
        for (const auto& a : tag.attributes) {
            out_ += ' ';
            out_ += a.name;
            out_ += '=';
            out_ += a.quote;
            out_ += a.value;
            out_ += a.quote;
        }
        if (tag.selfClosing && inside.empty()) {
            out_ += "/>";
            return;
        }
        out_ += '>';
        out_ += inside;
        if (tag.selfClosing) out_ += "</" + tag.name + ">";
    }

    // HTML wants a title with text; the book's stands in for none. Gives
    // back the index past the title's end, or 0 when it had text.
    std::size_t FillEmptyTitle(const xhtml::StartTag& tag, std::size_t end) {
        std::size_t i = end;
        while (!tag.selfClosing && i < in_.size() && IsSpace(in_[i])) ++i;
        if (!tag.selfClosing && !StartsWith(in_, i, "</title>")) return 0;
        if (tag.selfClosing) out_.resize(out_.size() - 2), out_ += '>';
        out_ += EscapeText(title_);
        out_ += "</title>";
        return tag.selfClosing ? end : i + 8;
    }

    // An attribute the rewrite removed stays as a data-fb- copy (valign ->
    // data-fb-valign), as written, for the book's selectors.
    static void KeepRetired(xhtml::StartTag& tag) {
        for (auto& a : tag.retired) {
            if (a.name.find(':') != std::string::npos) continue;
            a.name = std::string(kRetiredPrefix) + Lower(a.name);
            if (!tag.Find(a.name)) tag.attributes.push_back(std::move(a));
        }
        tag.retired.clear();
    }

    // A presentational hint had its place in the cascade below every rule of
    // the book's style sheets; inline CSS would beat them all (a cell's
    // valign over the book's `td { vertical-align: middle }`). A cascade
    // layer keeps the hint's place: a rule in a layer loses to every rule
    // outside one, whatever their specificity, and EPUB 2 books have no
    // layers. (A rule of no specificity, :where(), would do as much, but
    // epubcheck's CSS parser reads nothing but names inside :where().) The
    // element's own style attribute still wins, as it did over the
    // attribute. Each element gets the number of its set of declarations;
    // elements with the same set share one rule.
    void AddHint(xhtml::StartTag& tag,
                 const std::vector<std::pair<std::string, std::string>>& styles) {
        std::string declarations;
        for (const auto& [property, value] : styles) {
            // A value that could end the rule or the style element is no CSS
            // a hint ever gave.
            if (value.find_first_of("<>&{};\\") != std::string::npos) continue;
            declarations += property + ": " + value + "; ";
        }
        if (declarations.empty()) return;
        declarations.pop_back();
        auto [it, added] = hints_.emplace(declarations, hints_.size() + 1);
        const std::string number = std::to_string(it->second);
        if (added) hintRules_ += "[data-fb-hint=\"" + number + "\"] { " + declarations + " }\n";
        tag.attributes.push_back({"data-fb-hint", number, '"'});
    }

    // The hints' rules go first in the head, in a layer of their own. A
    // document without a head (never valid XHTML) gets one.
    void WriteHints() {
        if (hintRules_.empty()) return;
        const std::string style = "<style>\n@layer fb-hints {\n" + hintRules_ + "}\n</style>";
        if (headAt_ != std::string::npos)
            out_.insert(headAt_, style);
        else if (htmlAt_ != std::string::npos)
            out_.insert(htmlAt_, "<head>" + style + "</head>");
    }

    std::string_view in_;
    const std::string& title_;
    std::string out_;
    std::set<std::string> ids_;
    std::set<std::string> kept_;
    std::map<std::string, std::string> declared_;  // entities the DOCTYPE declared
    std::set<std::string> ownNames_;               // every entity name it declared
    bool doctypeRead_ = false;
    bool doctypeKept_ = false;
    std::vector<Open> open_;
    std::vector<std::string> paddings_;  // cellpadding of each open table
    std::size_t expanded_ = 0;           // bytes the DOCTYPE's own entities added
    std::map<std::string, std::size_t> hints_;  // declarations -> their hint's number
    std::string hintRules_;                     // the hints' rules, in number order
    std::size_t headAt_ = std::string::npos;    // just past <head ...> in out_
    std::size_t htmlAt_ = std::string::npos;    // just past <html ...> in out_
};

}  // namespace

namespace {

std::atomic<void (*)(std::string&)> damageForTest{nullptr};

// The input as it came (in UTF-8), with its head upgraded when that alone
// keeps it well-formed.
std::string HeadUpgradeOnly(const std::string& utf8) {
    const std::size_t head = HeadLength(utf8);
    std::string text = UpgradeEpub2Head(std::string_view(utf8).substr(0, head)).text;
    text.append(utf8, head, std::string::npos);
    return XmlWellFormednessError(text).empty() ? text : utf8;
}

}  // namespace

void SetEpub2UpgradeDamageForTest(void (*damage)(std::string& text)) { damageForTest = damage; }

UpgradedDocument UpgradeEpub2Document(std::string_view document, const std::string& title) {
    std::string utf8;
    if (!DocumentToUtf8(document, utf8)) {
        UpgradedDocument carried;
        carried.text.assign(document);
        carried.notWellFormed = "its encoding is unknown or does not match its bytes";
        return carried;
    }
    UpgradedDocument result = Upgrader(utf8, title).Run();
    if (auto damage = damageForTest.load()) damage(result.text);
    std::string problem = XmlWellFormednessError(result.text);
    if (problem.empty()) return result;
    if (!XmlWellFormednessError(utf8).empty()) {
        // The book's own document is not XML: what could be mended is.
        result.notWellFormed = std::move(problem);
        return result;
    }
    // The upgrade broke a document that parsed: the engine's fault, never
    // carried. The book keeps its document with the least change.
    UpgradedDocument carried;
    carried.text = HeadUpgradeOnly(utf8);
    carried.notUpgraded = std::move(problem);
    return carried;
}

void Epub2UpgradeReport::Add(const std::string& entry, const std::set<std::string>& kept,
                             const std::string& notWellFormed, const std::string& notUpgraded) {
    for (const auto& k : kept)
        if (kept_.size() < 256) kept_.insert(k);
    if (!notWellFormed.empty()) broken_.Add(entry + " (" + notWellFormed + ")");
    if (!notUpgraded.empty()) notUpgraded_.Add(entry + " (" + notUpgraded + ")");
}

void Epub2UpgradeReport::Documents::Add(std::string what) {
    // A book broken throughout names its first few documents only.
    if (++count <= 3) first.push_back(std::move(what));
}

void Epub2UpgradeReport::Documents::AppendTo(std::string& out, const char* label) const {
    if (first.empty()) return;
    if (!out.empty()) out += "; ";
    out += label;
    for (std::size_t i = 0; i < first.size(); ++i) out += (i ? ", " : "") + first[i];
    if (count > first.size()) out += ", and " + std::to_string(count - first.size()) + " more";
}

std::string Epub2UpgradeReport::Text() const {
    std::string out;
    if (!kept_.empty()) {
        out = "kept as they were: ";
        std::size_t n = 0;
        for (const auto& k : kept_) {
            if (n == 12) {
                out += ", and " + std::to_string(kept_.size() - n) + " more";
                break;
            }
            out += (n++ ? ", " : "") + k;
        }
    }
    broken_.AppendTo(out, "not well-formed XML, carried as it is: ");
    notUpgraded_.AppendTo(out,
                          "the engine could not upgrade it and carried it with only its head "
                          "upgraded (the book's document is fine): ");
    return out;
}

}  // namespace epubmerge
