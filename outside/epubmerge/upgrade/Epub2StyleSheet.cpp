#include "Epub2StyleSheet.h"

// A style sheet is read here only as far as its selectors: comments,
// strings, blocks and at-rules are stepped over as CSS Syntax tokenizes
// them, and every byte that is not part of a rewritten selector is copied as
// it was. Debian's CSS libraries (libcroco, deprecated; libcss-parser, CSS 1)
// parse into a tree and write it back in their own form, which would change
// every book's style sheet; the rewrite needs none of their tree.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>
#include <vector>

namespace epubmerge {
namespace {

struct Renamed {
    std::string_view from;
    std::string_view to;
};

// The renames the document upgrade makes (Epub2Document.cpp).
constexpr Renamed kRenamed[] = {
    {"big", "span"},  {"tt", "span"},       {"nobr", "span"},    {"blink", "span"},
    {"font", "span"}, {"basefont", "span"}, {"center", "div"},   {"strike", "s"},
    {"acronym", "abbr"}, {"dir", "ul"},     {"xmp", "pre"},      {"listing", "pre"},
    {"plaintext", "pre"},
};

constexpr std::string_view kRetired[] = {
    "abbr",        "align",   "axis",    "bgcolor",   "border",  "cellpadding", "cellspacing",
    "char",        "charoff", "charset", "clear",     "color",   "compact",     "coords",
    "face",        "height",  "hspace",  "language",  "name",    "nohref",      "noshade",
    "nowrap",      "profile", "rev",     "scheme",    "scope",   "shape",       "size",
    "span",        "summary", "target",  "text",      "type",    "valign",      "valuetype",
    "version",     "vspace",  "width",
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Index just past the comment or string that opens at css[i], or i when none does.
std::size_t SkipCommentOrString(std::string_view css, std::size_t i) {
    if (css.compare(i, 2, "/*") == 0) {
        const std::size_t end = css.find("*/", i + 2);
        return end == std::string_view::npos ? css.size() : end + 2;
    }
    if (css[i] == '"' || css[i] == '\'') {
        for (std::size_t k = i + 1; k < css.size(); ++k) {
            if (css[k] == '\\') {
                ++k;
            } else if (css[k] == css[i] || css[k] == '\n') {
                return k + 1;
            }
        }
        return css.size();
    }
    return i;
}

// Index just past the block or parenthesis opening at css[i] ('{', '(' or '[').
std::size_t SkipBalanced(std::string_view css, std::size_t i) {
    int depth = 0;
    while (i < css.size()) {
        if (const std::size_t past = SkipCommentOrString(css, i); past != i) {
            i = past;
            continue;
        }
        const char c = css[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '{' || c == '(' || c == '[') ++depth;
        if (c == '}' || c == ')' || c == ']') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return css.size();
}

class SelectorRewriter {
  public:
    explicit SelectorRewriter(bool& changed) : changed_(changed) {}

    // Rewrites a style rule's selector list, each complex selector on its own.
    std::string List(std::string_view s) {
        std::string out;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= s.size();) {
            if (i == s.size() || s[i] == ',') {
                out += Complex(s.substr(from, i - from));
                if (i < s.size()) out += ',';
                from = ++i;
                continue;
            }
            i = Past(s, i);
        }
        return out;
    }

  private:
    // Index just past the token at s[i]: a comment, string, escape, bracket
    // or parenthesis whole, or one character.
    static std::size_t Past(std::string_view s, std::size_t i) {
        if (const std::size_t past = SkipCommentOrString(s, i); past != i) return past;
        if (s[i] == '(' || s[i] == '[') return SkipBalanced(s, i);
        if (s[i] == '\\') return std::min(s.size(), i + 2);
        return i + 1;
    }

    // One complex selector ("div.c > big", "td[valign=top]"). What functional
    // pseudo-classes hold is left as it is: epubcheck's CSS parser reads
    // only names there.
    std::string Complex(std::string_view s) {
        std::string out;
        std::vector<std::pair<std::size_t, std::string>> attributes;  // where in out, the copy's
        bool compoundStart = true;
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (IsCssSpace(c) || c == '>' || c == '+' || c == '~') {
                out += c;
                ++i;
                compoundStart = true;
                continue;
            }
            if (c == '[') {
                const std::size_t end = SkipBalanced(s, i);
                const std::string_view a = s.substr(i, end - i);
                if (std::string copy = RetiredCopy(a); !copy.empty())
                    attributes.emplace_back(out.size(), std::move(copy));
                out.append(a);
                i = end;
                compoundStart = false;
                continue;
            }
            if (c == ':' || c == '.' || c == '#' || c == '\\' || c == '"' || c == '\'' ||
                s.compare(i, 2, "/*") == 0) {
                // A pseudo-class (with its argument), class, id or escaped name, whole.
                std::size_t k = Past(s, i);
                if (c != '"' && c != '\'' && c != '/') {
                    while (k < s.size() && (IsIdentChar(s[k]) || s[k] == ':' || s[k] == '\\'))
                        k = Past(s, k);
                    if (k < s.size() && s[k] == '(') k = SkipBalanced(s, k);
                }
                out.append(s.substr(i, k - i));
                i = k;
                compoundStart = false;
                continue;
            }
            if (IsIdentStart(c) || c == '*' || c == '|') {
                std::size_t k = i + 1;
                if (c != '*' && c != '|')
                    while (k < s.size() && IsIdentChar(s[k])) ++k;
                const std::string_view name = s.substr(i, k - i);
                // A namespace prefix ("svg|a", "*|big") is left as it is.
                const bool prefixed = (k < s.size() && s[k] == '|') || (i > 0 && s[i - 1] == '|');
                if (compoundStart && !prefixed && c != '*' && c != '|')
                    out += Type(name);
                else
                    out.append(name);
                i = k;
                compoundStart = false;
                continue;
            }
            out += c;
            ++i;
            compoundStart = false;
        }
        if (attributes.empty()) return out;
        // Each element has either the attribute (kept) or its copy (retired):
        // every mix of the two, as more selectors of the list, each with the
        // specificity the original had. Past three, only all of one or the other.
        changed_ = true;
        std::size_t end = out.size();
        while (end > 0 && IsCssSpace(out[end - 1])) --end;
        const std::string trailing = out.substr(end);
        const std::string base = out.substr(0, end);
        const std::size_t n = attributes.size();
        std::vector<unsigned> masks;
        if (n <= 3)
            for (unsigned m = 1; m < (1u << n); ++m) masks.push_back(m);
        else
            masks.push_back((1u << std::min<std::size_t>(n, 31)) - 1);
        std::string result = base;
        for (unsigned mask : masks) {
            std::string variant;
            std::size_t at = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const auto& [where, copy] = attributes[k];
                if (!(mask & (1u << std::min<std::size_t>(k, 31)))) continue;
                variant += base.substr(at, where - at);
                variant += copy;
                at = base.find(']', where) + 1;
            }
            variant += base.substr(at);
            std::size_t lead = 0;
            while (lead < variant.size() && IsCssSpace(variant[lead])) ++lead;
            result += ", " + variant.substr(lead);
        }
        return result + trailing;
    }

    // A type selector of an element the upgrade renames names what it became,
    // with its mark: `big` -> `span[data-fb-was="big"]`.
    std::string Type(std::string_view name) {
        for (const auto& r : kRenamed)
            if (EqualNoCase(r.from, name)) {
                changed_ = true;
                return std::string(r.to) + "[" + std::string(kWasAttribute) + "=\"" +
                       std::string(r.from) + "\"]";
            }
        return std::string(name);
    }

    // "[name]", "[ name = 'x' i ]" with the name of a retired attribute: the
    // same selector of its data-fb- copy; empty for any other.
    static std::string RetiredCopy(std::string_view a) {
        std::size_t k = 1;
        while (k < a.size() && IsCssSpace(a[k])) ++k;
        const std::size_t start = k;
        while (k < a.size() && IsIdentChar(a[k])) ++k;
        const std::string_view name = a.substr(start, k - start);
        // "[ns|name]" and "[*|name]" are left alone.
        if (name.empty() || (k < a.size() && a[k] == '|' && !(k + 1 < a.size() && a[k + 1] == '=')) ||
            !IsRetiredAttribute(name))
            return {};
        std::string copy(a.substr(0, start));
        copy += kRetiredPrefix;
        for (char ch : name) copy += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        copy += a.substr(k);
        return copy;
    }

    bool& changed_;
};

// At-rules whose block holds rules (and so selectors); every other at-rule's
// block (@font-face, @page, @keyframes ...) is copied whole.
bool HoldsRules(std::string_view atName) {
    for (std::string_view n : {"media", "supports", "document", "-moz-document", "layer",
                               "container", "scope", "starting-style"})
        if (EqualNoCase(n, atName)) return true;
    return false;
}

// Copies a list of rules, rewriting the selectors of its style rules. Gives
// back the index just past the list: the end of the sheet or the '}' that
// closes the block holding it.
std::size_t Rules(std::string_view css, std::size_t i, std::string& out, SelectorRewriter& rewriter,
                  int depth) {
    while (i < css.size()) {
        // White space and comments between rules.
        if (IsCssSpace(css[i])) {
            out += css[i++];
            continue;
        }
        if (css.compare(i, 2, "/*") == 0) {
            const std::size_t past = SkipCommentOrString(css, i);
            out.append(css.substr(i, past - i));
            i = past;
            continue;
        }
        if (css.compare(i, 4, "<!--") == 0 || css.compare(i, 3, "-->") == 0) {
            const std::size_t n = css[i] == '<' ? 4 : 3;
            out.append(css.substr(i, n));
            i += n;
            continue;
        }
        if (css[i] == '}') {
            if (depth > 0) {
                out += '}';
                return i + 1;
            }
            out += css[i++];  // a stray one, as a browser skips it
            continue;
        }
        // The prelude: up to the '{' of its block or the ';' that ends an at-rule.
        std::size_t k = i;
        while (k < css.size() && css[k] != '{' && !(css[k] == ';' && css[i] == '@') &&
               !(css[k] == '}' && depth > 0)) {
            if (const std::size_t past = SkipCommentOrString(css, k); past != k) {
                k = past;
            } else if (css[k] == '(' || css[k] == '[') {
                k = SkipBalanced(css, k);
            } else {
                k += css[k] == '\\' ? 2 : 1;
            }
        }
        k = std::min(k, css.size());
        const std::string_view prelude = css.substr(i, k - i);
        if (k >= css.size() || css[k] != '{') {
            // An at-rule without a block, or a prelude the sheet never ends.
            out.append(prelude);
            if (k < css.size() && css[k] == ';') out += ';';
            i = k < css.size() && css[k] == ';' ? k + 1 : k;
            continue;
        }
        if (prelude[0] == '@') {
            std::size_t n = 1;
            while (n < prelude.size() && IsIdentChar(prelude[n])) ++n;
            out.append(prelude);
            if (HoldsRules(prelude.substr(1, n - 1)) && depth < 32) {
                out += '{';
                i = Rules(css, k + 1, out, rewriter, depth + 1);
            } else {
                const std::size_t end = SkipBalanced(css, k);
                out.append(css.substr(k, end - k));
                i = end;
            }
            continue;
        }
        out += rewriter.List(prelude);
        const std::size_t end = SkipBalanced(css, k);
        out.append(css.substr(k, end - k));
        i = end;
    }
    return i;
}

}  // namespace

std::string_view RenamedElement(std::string_view name) {
    for (const auto& r : kRenamed)
        if (r.from == name) return r.to;
    return {};
}

bool IsRetiredAttribute(std::string_view name) {
    return std::any_of(std::begin(kRetired), std::end(kRetired),
                       [&](std::string_view r) { return EqualNoCase(r, name); });
}

std::string UpgradeEpub2StyleSheet(std::string_view css, bool* changed) {
    bool any = false;
    SelectorRewriter rewriter(any);
    std::string out;
    out.reserve(css.size() + css.size() / 8);
    Rules(css, 0, out, rewriter, 0);
    if (changed) *changed = any;
    return out;
}

}  // namespace epubmerge
