#include "Epub2Document.h"

// How the document is read. libxml2's own parser would give us the document
// as events (entities resolved through a getEntity callback, no DTD loaded),
// but writing those events back out changes every tag: quotes, spacing,
// character references and empty-element forms. An EPUB 2 document must keep
// every byte the upgrade has no reason to change, so the rewrite works on the
// document's own tokens (tags, text, comments, CDATA, the DOCTYPE) and copies
// every untouched token as it was. libxml2 still does what it is trusted for:
// HTML 4's entity table (htmlEntityLookup: the Latin-1, symbol and special
// sets the XHTML 1.1 DTD declares) and the final well-formedness check of the
// result, with namespaces, no network and no external DTD or entity loaded.
#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace epubmerge {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) {
    return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

void AppendUtf8(std::string& out, unsigned int cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An attribute value's text with XML's references resolved (the value as the
// document means it), for values the upgrade turns into CSS.
std::string Decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos) {
            out += raw.substr(i);
            break;
        }
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && end && *end == 0 && cp > 0 && cp <= 0x10FFFF)
                AppendUtf8(out, cp);
        } else {
            out += raw.substr(i, semi - i + 1);
        }
        i = semi;
    }
    return out;
}

// A value written into an attribute delimited by double quotes.
std::string EscapeAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

bool IsXmlEntity(std::string_view name) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

struct Attribute {
    std::string name;
    std::string value;  // as written, references included
    char quote = '"';
};

struct StartTag {
    std::string name;
    std::vector<Attribute> attributes;
    bool selfClosing = false;

    Attribute* find(std::string_view n) {
        for (auto& a : attributes)
            if (a.name == n) return &a;
        return nullptr;
    }
    // Removes the attribute and gives back its decoded value.
    std::optional<std::string> take(std::string_view n) {
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            if (it->name == n) {
                std::string value = Decode(it->value);
                attributes.erase(it);
                return value;
            }
        return std::nullopt;
    }
};

// Parses the start tag that opens at text[at] == '<'. Gives back the index
// just past its '>', or npos when it is not a tag XML can read.
std::size_t ParseStartTag(std::string_view text, std::size_t at, StartTag& tag) {
    std::size_t i = at + 1;
    const std::size_t nameStart = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    tag.name.assign(text.substr(nameStart, i - nameStart));
    for (;;) {
        const std::size_t before = i;
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i >= text.size()) return std::string_view::npos;
        if (text[i] == '>') return i + 1;
        if (text[i] == '/') {
            if (i + 1 < text.size() && text[i + 1] == '>') {
                tag.selfClosing = true;
                return i + 2;
            }
            return std::string_view::npos;
        }
        if (i == before || !IsNameStart(text[i])) return std::string_view::npos;
        Attribute a;
        const std::size_t n0 = i;
        while (i < text.size() && IsNameChar(text[i])) ++i;
        a.name.assign(text.substr(n0, i - n0));
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') return std::string_view::npos;
        ++i;
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::string_view::npos;
        a.quote = text[i];
        const std::size_t close = text.find(a.quote, i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        a.value.assign(text.substr(i + 1, close - i - 1));
        i = close + 1;
        tag.attributes.push_back(std::move(a));
    }
}

// Gives back the index just past the markup that is not an element tag and
// opens at `at` (comment, CDATA section, processing instruction, DOCTYPE),
// or 0 when none opens there.
std::size_t SkipMarkup(std::string_view text, std::size_t at) {
    auto past = [&](std::string_view end, std::size_t from) {
        const std::size_t found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    if (StartsWith(text, at, "<!--")) return past("-->", at + 4);
    if (StartsWith(text, at, "<![CDATA[")) return past("]]>", at + 9);
    if (StartsWith(text, at, "<?")) return past("?>", at + 2);
    if (StartsWithNoCase(text, at, "<!DOCTYPE")) {
        char quote = 0;
        int depth = 0;
        for (std::size_t i = at + 9; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (depth > 0 && StartsWith(text, i, "<!--")) {
                i = past("-->", i + 4) - 1;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    return 0;
}

// Maps the attribute value of a length ("50", "50%", "3em") to CSS; empty
// when it is none CSS knows ("3*", relative widths of columns).
std::string CssLength(std::string_view value) {
    const std::string v = Trim(value);
    if (v.empty()) return {};
    std::size_t digits = 0;
    while (digits < v.size() &&
           (std::isdigit(static_cast<unsigned char>(v[digits])) || v[digits] == '.'))
        ++digits;
    if (digits == 0) return {};
    const std::string unit = Lower(v.substr(digits));
    if (unit.empty()) return v + "px";
    if (unit == "%" || unit == "px" || unit == "em" || unit == "ex" || unit == "pt" ||
        unit == "pc" || unit == "in" || unit == "cm" || unit == "mm")
        return v.substr(0, digits) + unit;
    return {};
}

bool IsNonNegativeInteger(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// HTML 4's font sizes 1-7 (3 is the normal size), absolute or relative.
std::string CssFontSize(std::string_view value) {
    const std::string v = Trim(value);
    if (v.empty()) return {};
    int size = 0;
    if (v[0] == '+' || v[0] == '-') {
        if (!IsNonNegativeInteger(v.substr(1))) return {};
        size = 3 + (v[0] == '+' ? 1 : -1) * std::atoi(v.c_str() + 1);
    } else {
        if (!IsNonNegativeInteger(v)) return {};
        size = std::atoi(v.c_str());
    }
    static const char* const kSizes[] = {"x-small", "small",    "medium", "large",
                                         "x-large", "xx-large", "3rem"};
    return kSizes[std::clamp(size, 1, 7) - 1];
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsTablePart(std::string_view n) {
    return IsOneOf(n, {"tr", "td", "th", "thead", "tbody", "tfoot", "col", "colgroup"});
}

// The http-equiv values HTML allows in a document; every other such meta
// (Content-Type, Content-Style-Type, Content-Script-Type, ...) only restates
// what EPUB 3 fixes.
bool IsAllowedHttpEquiv(std::string_view value) {
    return IsOneOf(Lower(Trim(value)),
                   {"default-style", "refresh", "content-security-policy", "x-ua-compatible"});
}

// Nesting deeper than this is no book's; libxml2 itself reads 256 levels.
constexpr std::size_t kMaxDepth = 1024;
// How much a document's own entities may add to it.
constexpr std::size_t kExpansionAllowance = 1024 * 1024;

class Upgrader {
  public:
    Upgrader(std::string_view in, const std::string& title) : in_(in), title_(title) {}

    UpgradedDocument Run() {
        collectIds();
        out_.reserve(in_.size() + in_.size() / 16);
        std::size_t i = 0;
        while (i < in_.size()) {
            if (open_.size() > kMaxDepth) {
                // Deeper than any book nests (and than XML parsers read): the
                // rest goes as it is, and the check below reports it.
                out_.append(in_.substr(i));
                break;
            }
            if (in_[i] != '<') {
                std::size_t end = in_.find('<', i);
                if (end == std::string_view::npos) end = in_.size();
                appendExpanded(in_.substr(i, end - i), 0);
                i = end;
                continue;
            }
            if (StartsWithNoCase(in_, i, "<!DOCTYPE")) {
                const std::size_t end = SkipMarkup(in_, i);
                doctype(in_.substr(i, end - i));
                i = end;
            } else if (const std::size_t end = SkipMarkup(in_, i)) {
                out_.append(in_.substr(i, end - i));
                i = end;
            } else if (StartsWith(in_, i, "</")) {
                i = endTag(i);
            } else if (i + 1 < in_.size() && IsNameStart(in_[i + 1])) {
                i = startTag(i);
            } else {
                out_ += '<';
                ++i;
            }
        }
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

    // Ids are looked up before <a name> gains one, so that none is made twice.
    void collectIds() {
        std::size_t i = 0;
        while ((i = in_.find('<', i)) != std::string_view::npos) {
            if (const std::size_t end = SkipMarkup(in_, i)) {
                i = end;
                continue;
            }
            StartTag tag;
            if (i + 1 < in_.size() && IsNameStart(in_[i + 1])) {
                const std::size_t end = ParseStartTag(in_, i, tag);
                if (end != std::string_view::npos) {
                    if (Attribute* id = tag.find("id")) ids_.insert(Decode(id->value));
                    i = end;
                    continue;
                }
            }
            ++i;
        }
    }

    // Copies text (or an attribute value, quoted by `quote`) with every
    // named reference XML does not know replaced by its character.
    void appendExpanded(std::string_view raw, char quote) {
        std::size_t i = 0;
        while (i < raw.size()) {
            const std::size_t amp = raw.find('&', i);
            if (amp == std::string_view::npos) break;
            std::size_t end = amp + 1;
            while (end < raw.size() && end - amp <= 32 &&
                   std::isalnum(static_cast<unsigned char>(raw[end])))
                ++end;
            if (end == amp + 1 || end >= raw.size() || raw[end] != ';') {
                out_.append(raw.substr(i, amp + 1 - i));
                i = amp + 1;
                continue;
            }
            const std::string name(raw.substr(amp + 1, end - amp - 1));
            out_.append(raw.substr(i, amp - i));
            i = end + 1;
            if (IsXmlEntity(name)) {
                out_.append(raw.substr(amp, end + 1 - amp));
            } else if (auto declared = declared_.find(name);
                       declared != declared_.end() &&
                       expanded_ + declared->second.size() <= in_.size() + kExpansionAllowance) {
                // A budget, so that a short value referenced a million times
                // cannot grow the document without bound.
                expanded_ += declared->second.size();
                for (char c : declared->second) {
                    if (quote && c == quote)
                        out_ += quote == '"' ? "&quot;" : "&apos;";
                    else
                        out_ += c;
                }
            } else if (const htmlEntityDesc* known =
                           htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
                AppendUtf8(out_, known->value);
            } else {
                Keep("&" + name + ";");
                out_.append(raw.substr(amp, end + 1 - amp));
            }
        }
        out_.append(raw.substr(i));
    }

    // The DOCTYPE of XHTML 1.1 (or any other) gives way to HTML's. Entities
    // the document declares for itself are replaced by their text when that
    // text is plain; otherwise the DOCTYPE stays, since dropping it would
    // leave references undefined.
    void doctype(std::string_view text) {
        const std::size_t open = text.find('[');
        if (open != std::string_view::npos) {
            std::map<std::string, std::string> entities;
            bool plain = true;
            std::size_t at = open;
            while ((at = text.find("<!ENTITY", at)) != std::string_view::npos) {
                std::size_t i = at + 8;
                while (i < text.size() && IsSpace(text[i])) ++i;
                std::size_t n0 = i;
                while (i < text.size() && IsNameChar(text[i])) ++i;
                const std::string name(text.substr(n0, i - n0));
                while (i < text.size() && IsSpace(text[i])) ++i;
                if (name.empty() || i >= text.size() || (text[i] != '"' && text[i] != '\'')) {
                    plain = false;  // a parameter or external entity
                    break;
                }
                const std::size_t close = text.find(text[i], i + 1);
                if (close == std::string_view::npos) {
                    plain = false;
                    break;
                }
                const std::string_view value = text.substr(i + 1, close - i - 1);
                if (value.find_first_of("<&%") != std::string_view::npos) {
                    plain = false;
                    break;
                }
                entities.emplace(name, std::string(value));
                at = close;
            }
            if (!plain) {
                Keep("DOCTYPE with entity declarations");
                out_.append(text);
                return;
            }
            declared_ = std::move(entities);
        }
        out_ += "<!DOCTYPE html>";
    }

    std::size_t endTag(std::size_t at) {
        std::size_t close = in_.find('>', at);
        if (close == std::string_view::npos) close = in_.size() - 1;
        const std::string name = Trim(in_.substr(at + 2, close - at - 2));
        // A stray end tag is looked for a few levels down only, so that a
        // hostile document of unmatched tags costs linear time.
        const std::size_t floor = open_.size() > 64 ? open_.size() - 64 : 0;
        for (std::size_t k = open_.size(); k-- > floor;) {
            if (open_[k].name != name) continue;
            const std::string written = open_[k].written;
            const bool renamed = written != name;
            if (open_[k].table) paddings_.pop_back();
            if (k + 1 == open_.size()) {
                if (open_[k].openColgroup) out_ += "</colgroup>";
                // HTML wants a description after the last term; DocBook's
                // tables of contents end their lists on a term. An empty one
                // shows nothing.
                if (!open_[k].foreign && name == "dl" && open_[k].lastChild == "dt")
                    out_ += "<dd></dd>";
            }
            open_.resize(k);
            if (!renamed)
                out_.append(in_.substr(at, close + 1 - at));
            else if (!written.empty())
                out_ += "</" + written + ">";
            return close + 1;
        }
        out_.append(in_.substr(at, close + 1 - at));
        return close + 1;
    }

    std::size_t startTag(std::size_t at) {
        StartTag tag;
        const std::size_t end = ParseStartTag(in_, at, tag);
        tagEnd_ = end;
        if (end == std::string_view::npos) {
            // Not a tag XML reads: carried as it is, as far as its '>'.
            std::size_t close = in_.find('>', at);
            close = close == std::string_view::npos ? in_.size() : close + 1;
            out_.append(in_.substr(at, close - at));
            return close;
        }
        const std::string original = tag.name;
        const std::size_t colon = original.find(':');
        const std::string local =
            colon == std::string::npos ? original : original.substr(colon + 1);
        const bool foreign =
            (!open_.empty() && open_.back().foreign) || local == "svg" || local == "math";
        Change change;
        if (!foreign && colon == std::string::npos) rewrite(tag, change);
        if (!open_.empty()) {
            Open& parent = open_.back();
            parent.lastChild = original;
            // XHTML 1.1 let <col> stand in a table; HTML only in a <colgroup>,
            // which HTML's own parser would have made around them.
            if (!foreign && parent.table && original == "col" && !parent.openColgroup) {
                out_ += "<colgroup>";
                parent.openColgroup = true;
            } else if (parent.openColgroup && original != "col") {
                out_ += "</colgroup>";
                parent.openColgroup = false;
            }
        }

        if (change.drop) {
            dropLine();
            std::size_t next = end;
            if (!tag.selfClosing) {
                std::size_t i = end;
                while (i < in_.size() && IsSpace(in_[i])) ++i;
                if (StartsWith(in_, i, "</" + original + ">"))
                    next = i + original.size() + 3;
                else
                    open_.push_back({original, "", foreign, false, false, {}});
            }
            return next;
        }
        if (!change.styles.empty()) mergeStyles(tag, change.styles);

        // Named references in attribute values, wherever they are.
        bool expanded = false;
        for (auto& a : tag.attributes) {
            if (a.value.find('&') == std::string::npos) continue;
            std::string saved;
            saved.swap(out_);
            appendExpanded(a.value, a.quote);
            saved.swap(out_);
            if (saved != a.value) {
                a.value = std::move(saved);
                expanded = true;
            }
        }
        const bool table = !foreign && original == "table" && !tag.selfClosing;
        if (table) paddings_.push_back(change.padding);

        if (!change.changed && !expanded && tag.name == original) {
            out_.append(in_.substr(at, end - at));
        } else if (!tag.name.empty()) {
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
            if (tag.selfClosing && change.inside.empty()) {
                out_ += "/>";
            } else {
                out_ += '>';
                out_ += change.inside;
                if (tag.selfClosing) out_ += "</" + tag.name + ">";
            }
        }
        if (!foreign && original == "title" && !title_.empty()) {
            // HTML wants a title with text; the book's stands in for none.
            std::size_t i = end;
            while (!tag.selfClosing && i < in_.size() && IsSpace(in_[i])) ++i;
            if (tag.selfClosing || StartsWith(in_, i, "</title>")) {
                if (tag.selfClosing) out_.resize(out_.size() - 2), out_ += '>';
                for (char c : title_) {
                    if (c == '&')
                        out_ += "&amp;";
                    else if (c == '<')
                        out_ += "&lt;";
                    else
                        out_ += c;
                }
                out_ += "</title>";
                return tag.selfClosing ? end : i + 8;
            }
        }
        if (!tag.selfClosing) open_.push_back({original, tag.name, foreign, table, false, {}});
        return end;
    }

    void Keep(std::string what) {
        if (kept_.size() < 64) kept_.insert(std::move(what));
    }

    // Gives back true when the next tag after the current one (past text
    // that is only white space, and comments) opens a `name` element.
    bool NextTagIs(std::string_view name) const {
        std::size_t i = tagEnd_;
        for (;;) {
            while (i < in_.size() && IsSpace(in_[i])) ++i;
            if (StartsWith(in_, i, "<!--")) {
                i = SkipMarkup(in_, i);
                continue;
            }
            if (i >= in_.size() || in_[i] != '<' || !StartsWith(in_, i + 1, name)) return false;
            const std::size_t after = i + 1 + name.size();
            return after < in_.size() && !IsNameChar(in_[after]);
        }
    }

    // A removed element takes its line with it when it stood alone on it.
    void dropLine() {
        std::size_t k = out_.size();
        while (k > 0 && (out_[k - 1] == ' ' || out_[k - 1] == '\t')) --k;
        if (k > 0 && out_[k - 1] == '\n') {
            --k;
            if (k > 0 && out_[k - 1] == '\r') --k;
            out_.resize(k);
        }
    }

    struct Change {
        bool changed = false;
        bool drop = false;                                        // the element's tags go
        std::vector<std::pair<std::string, std::string>> styles;  // CSS to add
        std::string inside;   // markup written just inside the start tag
        std::string padding;  // a table's cellpadding, for its cells
    };

    // Presentational hints become inline CSS placed before the element's own
    // declarations, so that where both set a property the style attribute
    // still wins, as it did over the attribute.
    static void mergeStyles(StartTag& tag,
                            const std::vector<std::pair<std::string, std::string>>& styles) {
        std::string css;
        for (const auto& [property, value] : styles) {
            if (!css.empty()) css += "; ";
            css += property + ": " + value;
        }
        if (Attribute* style = tag.find("style")) {
            const std::string own = Trim(Decode(style->value));
            if (!own.empty()) css += "; " + own;
            style->value = EscapeAttribute(css);
            style->quote = '"';
        } else {
            tag.attributes.push_back({"style", EscapeAttribute(css), '"'});
        }
    }

    void rewrite(StartTag& tag, Change& change) {
        const std::string n = tag.name;
        auto css = [&](std::string property, std::string value) {
            change.styles.emplace_back(std::move(property), std::move(value));
            change.changed = true;
        };
        auto drop = [&](std::string_view attribute) {
            if (tag.take(attribute)) change.changed = true;
        };
        auto keep = [&](std::string_view attribute) {
            if (tag.find(attribute)) Keep(n + "@" + std::string(attribute));
        };

        // Obsolete elements.
        if (n == "big") {
            tag.name = "span";
            css("font-size", "larger");
        } else if (n == "tt") {
            tag.name = "span";
            css("font-family", "monospace");
        } else if (n == "center") {
            tag.name = "div";
            css("text-align", "center");
        } else if (n == "strike") {
            tag.name = "s";
        } else if (n == "acronym") {
            tag.name = "abbr";
        } else if (n == "dir") {
            tag.name = "ul";
        } else if (n == "xmp" || n == "listing" || n == "plaintext") {
            tag.name = "pre";
        } else if (n == "nobr") {
            tag.name = "span";
            css("white-space", "nowrap");
        } else if (n == "blink") {
            tag.name = "span";
        } else if (n == "font") {
            tag.name = "span";
            if (auto face = tag.take("face"); face && !Trim(*face).empty())
                css("font-family", Trim(*face));
            if (auto color = tag.take("color"); color && !Trim(*color).empty())
                css("color", Trim(*color));
            if (auto size = tag.take("size"))
                if (const std::string s = CssFontSize(*size); !s.empty()) css("font-size", s);
            change.changed = true;
        } else if (n == "basefont") {
            // It set a default size few reading systems ever honoured.
            tag.name.clear();
            change.changed = true;
        } else if (IsOneOf(n, {"applet", "frameset", "frame", "noframes", "marquee", "isindex",
                               "spacer", "bgsound", "rbc", "rtc"})) {
            Keep("<" + n + ">");
        }

        // The document's own statements about itself.
        if (n == "html") {
            drop("version");
            if (open_.empty() && !tag.find("xmlns")) {
                // A document served as XHTML is in XHTML's namespace; some
                // EPUB 2 books forgot to say so.
                tag.attributes.insert(tag.attributes.begin(),
                                      {"xmlns", "http://www.w3.org/1999/xhtml", '"'});
                change.changed = true;
            }
        } else if (n == "head") {
            drop("profile");
        } else if (n == "meta") {
            if (const Attribute* equiv = tag.find("http-equiv");
                equiv && !IsAllowedHttpEquiv(Decode(equiv->value))) {
                change.drop = true;
                return;
            }
            drop("scheme");
        } else if (n == "script") {
            drop("language");
        } else if (n == "link") {
            drop("charset");
            drop("rev");
            drop("target");
        } else if (n == "a") {
            drop("charset");
            drop("rev");
            drop("shape");
            drop("coords");
        } else if (n == "area") {
            drop("nohref");
        } else if (n == "param") {
            drop("valuetype");
            drop("type");
        }

        // XHTML reads xml:lang where both are given; HTML wants them equal.
        if (Attribute* xmlLang = tag.find("xml:lang"))
            if (Attribute* lang = tag.find("lang");
                lang && Decode(lang->value) != Decode(xmlLang->value)) {
                lang->value = xmlLang->value;
                lang->quote = xmlLang->quote;
                change.changed = true;
            }

        // Targets named the HTML 4 way.
        if (n == "a" || n == "img") {
            if (auto name = tag.take("name")) {
                change.changed = true;
                const bool usable = !name->empty() &&
                                    std::none_of(name->begin(), name->end(), IsSpace) &&
                                    !ids_.count(*name);
                const Attribute* id = tag.find("id");
                if (usable && !id) {
                    tag.attributes.push_back({"id", EscapeAttribute(*name), '"'});
                    ids_.insert(*name);
                } else if (usable && n == "a" && Decode(id->value) != *name) {
                    change.inside = "<span id=\"" + EscapeAttribute(*name) + "\"></span>";
                    ids_.insert(*name);
                }
            }
        }

        // align
        if (auto align = tag.find("align")) {
            const std::string a = Lower(Trim(Decode(align->value)));
            tag.take("align");
            change.changed = true;
            const bool textual = a == "left" || a == "right" || a == "center" || a == "justify";
            if (IsOneOf(n, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "legend", "center"}) ||
                IsTablePart(n)) {
                if (textual) css("text-align", a);
            } else if (n == "caption") {
                if (a == "top" || a == "bottom")
                    css("caption-side", a);
                else if (textual)
                    css("text-align", a);
            } else if (n == "table") {
                if (a == "left" || a == "right")
                    css("float", a);
                else if (a == "center") {
                    css("margin-left", "auto");
                    css("margin-right", "auto");
                }
            } else if (n == "hr") {
                if (a == "left") {
                    css("margin-left", "0");
                    css("margin-right", "auto");
                } else if (a == "right") {
                    css("margin-left", "auto");
                    css("margin-right", "0");
                } else if (a == "center") {
                    css("margin-left", "auto");
                    css("margin-right", "auto");
                }
            } else if (IsOneOf(n, {"img", "object", "iframe", "input", "embed", "applet"})) {
                if (a == "left" || a == "right")
                    css("float", a);
                else if (a == "top")
                    css("vertical-align", "top");
                else if (a == "middle" || a == "absmiddle" || a == "center")
                    css("vertical-align", "middle");
                else if (a == "bottom" || a == "baseline")
                    css("vertical-align", "baseline");
                else if (a == "texttop")
                    css("vertical-align", "text-top");
                else if (a == "absbottom")
                    css("vertical-align", "bottom");
            } else if (textual) {
                // Never valid, but meant as on a paragraph.
                css("text-align", a);
            }
        }
        if (IsTablePart(n)) {
            if (auto v = tag.take("valign")) {
                const std::string a = Lower(Trim(*v));
                if (IsOneOf(a, {"top", "middle", "bottom", "baseline"})) css("vertical-align", a);
                change.changed = true;
            }
            drop("char");
            drop("charoff");
        }
        if (n == "td" || n == "th") {
            if (tag.take("nowrap")) css("white-space", "nowrap");
            if (!paddings_.empty() && !paddings_.back().empty()) css("padding", paddings_.back());
            // Labels for speech that epubcheck's HTML no longer has.
            drop("axis");
            drop("abbr");
            if (n == "td") drop("scope");
        }

        // Sizes.
        const bool replaced =
            IsOneOf(n, {"img", "iframe", "object", "embed", "video", "canvas", "input"});
        for (const char* dimension : {"width", "height"}) {
            Attribute* size = tag.find(dimension);
            if (!size) continue;
            const std::string value = Trim(Decode(size->value));
            if (replaced) {
                if (IsNonNegativeInteger(value)) continue;
            } else if (!IsOneOf(n, {"table", "td", "th", "tr", "col", "colgroup", "hr", "pre"})) {
                continue;
            }
            tag.take(dimension);
            change.changed = true;
            if (n == "pre") continue;  // a width in characters that no reader used
            if (const std::string length = CssLength(value); !length.empty())
                css(dimension, length);
        }

        if (IsOneOf(n, {"body", "table", "tr", "td", "th"}))
            if (auto color = tag.take("bgcolor")) {
                change.changed = true;
                if (!Trim(*color).empty()) css("background-color", Trim(*color));
            }

        if (n == "colgroup" && !tag.selfClosing && tag.find("span") && NextTagIs("col")) {
            // A column group with columns of its own takes its span from them;
            // HTML does not allow both.
            drop("span");
        }
        if (n == "table") {
            drop("summary");  // HTML has no place for it that keeps it unseen
            if (auto border = tag.find("border")) {
                const std::string b = Trim(Decode(border->value));
                if (b != "1" && !b.empty()) {
                    tag.take("border");
                    change.changed = true;
                    if (IsNonNegativeInteger(b) && std::atoi(b.c_str()) > 0) {
                        tag.attributes.push_back({"border", "1", '"'});
                        css("border-width", b + "px");
                    }
                }
            }
            if (auto spacing = tag.take("cellspacing")) {
                change.changed = true;
                if (const std::string l = CssLength(*spacing); !l.empty() && l.back() != '%')
                    css("border-spacing", l);
            }
            if (auto padding = tag.take("cellpadding")) {
                change.changed = true;
                if (const std::string l = CssLength(*padding); !l.empty()) change.padding = l;
            }
            keep("frame");
            keep("rules");
        }

        if (IsOneOf(n, {"img", "object"})) {
            if (auto border = tag.take("border")) {
                change.changed = true;
                const std::string b = Trim(*border);
                if (IsNonNegativeInteger(b) && std::atoi(b.c_str()) > 0) {
                    css("border-style", "solid");
                    css("border-width", b + "px");
                }
            }
            if (auto h = tag.take("hspace")) {
                change.changed = true;
                if (const std::string l = CssLength(*h); !l.empty()) {
                    css("margin-left", l);
                    css("margin-right", l);
                }
            }
            if (auto v = tag.take("vspace")) {
                change.changed = true;
                if (const std::string l = CssLength(*v); !l.empty()) {
                    css("margin-top", l);
                    css("margin-bottom", l);
                }
            }
        }
        if (n == "object")
            for (const char* a :
                 {"archive", "classid", "codebase", "codetype", "declare", "standby"})
                keep(a);

        if (n == "br") {
            if (auto clear = tag.take("clear")) {
                change.changed = true;
                const std::string c = Lower(Trim(*clear));
                if (c == "left" || c == "right")
                    css("clear", c);
                else if (c == "all" || c == "both")
                    css("clear", "both");
            }
        } else if (n == "hr") {
            if (tag.take("noshade")) css("border-style", "solid");
            if (auto size = tag.take("size")) {
                change.changed = true;
                if (const std::string l = CssLength(*size); !l.empty()) css("height", l);
            }
            if (auto color = tag.take("color")) {
                change.changed = true;
                if (!Trim(*color).empty()) {
                    css("color", Trim(*color));
                    css("background-color", Trim(*color));
                }
            }
        } else if (n == "ul" || n == "li" || n == "dir") {
            if (auto type = tag.take("type")) {
                change.changed = true;
                const std::string t = Trim(*type);
                static const std::map<std::string, std::string> kTypes = {
                    {"disc", "disc"},     {"circle", "circle"}, {"square", "square"},
                    {"1", "decimal"},     {"a", "lower-alpha"}, {"A", "upper-alpha"},
                    {"i", "lower-roman"}, {"I", "upper-roman"}};
                auto found = kTypes.find(t.size() == 1 ? t : Lower(t));
                if (found != kTypes.end()) css("list-style-type", found->second);
            }
        } else if (n == "body") {
            if (auto text = tag.take("text")) {
                change.changed = true;
                if (!Trim(*text).empty()) css("color", Trim(*text));
            }
            for (const char* a : {"link", "vlink", "alink", "background"}) keep(a);
        }
        if (IsOneOf(n, {"ul", "ol", "dl", "dir", "menu"})) drop("compact");
    }

    std::string_view in_;
    const std::string& title_;
    std::string out_;
    std::set<std::string> ids_;
    std::set<std::string> kept_;
    std::map<std::string, std::string> declared_;  // entities the DOCTYPE declared
    std::vector<Open> open_;
    std::vector<std::string> paddings_;  // cellpadding of each open table
    std::size_t tagEnd_ = 0;             // just past the start tag being rewritten
    std::size_t expanded_ = 0;           // bytes the DOCTYPE's own entities added
};

// The document's encoding, as its byte order mark or XML declaration says.
std::string DeclaredEncoding(std::string_view text, std::size_t& declStart, std::size_t& valueStart,
                             std::size_t& valueEnd) {
    declStart = valueStart = valueEnd = std::string_view::npos;
    if (!StartsWith(text, 0, "<?xml")) return {};
    const std::size_t close = text.find("?>");
    if (close == std::string_view::npos) return {};
    declStart = 0;
    const std::string_view decl = text.substr(0, close);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < decl.size() && (IsSpace(decl[at]) || decl[at] == '=')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const std::size_t end = decl.find(decl[at], at + 1);
    if (end == std::string_view::npos) return {};
    valueStart = at + 1;
    valueEnd = end;
    return Lower(decl.substr(at + 1, end - at - 1));
}

bool Convert(std::string_view in, const char* from, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = out.data() + done;
        std::size_t dstLeft = out.size() - done;
        const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return ok;
}

// Brings the document to UTF-8, which EPUB 3 requires of its XHTML, and
// makes its XML declaration say so. Gives back false when the declared
// encoding is unknown or the bytes do not match it.
bool ToUtf8(std::string_view document, std::string& out) {
    std::string_view text = document;
    const char* from = nullptr;
    if (StartsWith(text, 0, "\xFE\xFF"))
        from = "UTF-16BE";
    else if (StartsWith(text, 0, "\xFF\xFE"))
        from = "UTF-16LE";
    if (from) {
        if (!Convert(text.substr(2), from, out)) return false;
    } else {
        out.assign(text);
    }
    std::size_t declStart, valueStart, valueEnd;
    const std::string encoding =
        DeclaredEncoding(StartsWith(out, 0, "\xEF\xBB\xBF") ? std::string_view(out).substr(3)
                                                            : std::string_view(out),
                         declStart, valueStart, valueEnd);
    const std::size_t bom = StartsWith(out, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") return true;
    if (!from && encoding.rfind("utf-16", 0) != 0 && encoding != "us-ascii" &&
        encoding != "ascii") {
        std::string converted;
        if (!Convert(out, encoding.c_str(), converted)) return false;
        out = std::move(converted);
    }
    // UTF-16 without a byte order mark in a zip of XHTML is a wrong label on
    // 8-bit text; the bytes are read as UTF-8 like a reading system does.
    out.replace(bom + valueStart, valueEnd - valueStart, "utf-8");
    return true;
}

struct CheckState {
    std::string firstError;
};

void CollectError(void* context, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto* state = static_cast<CheckState*>(ctxt->_private);
    if (!error || error->level < XML_ERR_ERROR || !state->firstError.empty()) return;
    std::string message = error->message ? error->message : "malformed";
    while (!message.empty() && IsSpace(message.back())) message.pop_back();
    state->firstError = "line " + std::to_string(error->line) + ": " + message;
}

}  // namespace

std::string XmlWellFormednessError(std::string_view document) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (document.size() > static_cast<std::size_t>(INT32_MAX)) return "the document is too large";
    // SAX2 as libxml2 builds trees, less the tree: the DOCTYPE's own entity
    // declarations are still known, nothing else is kept.
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = nullptr;
    sax.endElementNs = nullptr;
    sax.characters = nullptr;
    sax.ignorableWhitespace = nullptr;
    sax.cdataBlock = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    sax.reference = nullptr;
    sax.externalSubset = nullptr;
    sax.resolveEntity = nullptr;
    sax.setDocumentLocator = nullptr;
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
    sax.serror = CollectError;
    xmlParserCtxtPtr ctxt =
        xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
    if (!ctxt) return "the document cannot be read";
    CheckState state;
    xmlSAXHandlerPtr own = ctxt->sax;
    ctxt->sax = &sax;
    ctxt->userData = ctxt;
    ctxt->_private = &state;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    const bool wellFormed = ctxt->wellFormed && ctxt->nsWellFormed;
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    ctxt->sax = own;
    xmlFreeParserCtxt(ctxt);
    if (wellFormed) return {};
    return state.firstError.empty() ? "not well-formed" : state.firstError;
}

UpgradedDocument UpgradeEpub2Document(std::string_view document, const std::string& title) {
    std::string utf8;
    if (!ToUtf8(document, utf8)) {
        UpgradedDocument carried;
        carried.text.assign(document);
        carried.notWellFormed = "its encoding is unknown or does not match its bytes";
        return carried;
    }
    UpgradedDocument result = Upgrader(utf8, title).Run();
    result.notWellFormed = XmlWellFormednessError(result.text);
    return result;
}

void Epub2UpgradeReport::Add(const std::string& entry, const std::set<std::string>& kept,
                             const std::string& notWellFormed) {
    for (const auto& k : kept)
        if (kept_.size() < 256) kept_.insert(k);
    if (notWellFormed.empty()) return;
    // A book broken throughout names its first few documents only.
    if (++brokenCount_ <= 3) broken_.push_back(entry + " (" + notWellFormed + ")");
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
    if (!broken_.empty()) {
        if (!out.empty()) out += "; ";
        out += "not well-formed XML, carried as it is: ";
        for (std::size_t i = 0; i < broken_.size(); ++i) out += (i ? ", " : "") + broken_[i];
        if (brokenCount_ > broken_.size())
            out += ", and " + std::to_string(brokenCount_ - broken_.size()) + " more";
    }
    return out;
}

}  // namespace epubmerge
