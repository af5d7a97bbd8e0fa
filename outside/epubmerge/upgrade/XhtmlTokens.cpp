/*
 * Provides the small reading and writing pieces the EPUB 2 upgrade works with. These are character
 * tests, case-blind matching, decoding of references into UTF-8, escaping for attributes and for
 * text, and a start-tag parser that keeps each attribute's raw value and quote. SkipMarkup fixes
 * where comments, CDATA sections, processing instructions and DOCTYPEs end, and NextTagIs builds
 * on it. StartTag::Take hands back a decoded value while keeping the written form in `retired`.
 * DropIndentedLine trims text already written to `out`, so it runs after the text before a removed
 * element is appended and before the text after it.
 */
#include "XhtmlTokens.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace epubmerge::xhtml {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char c) {
    // Every byte from 0x80 up counts as a name start, so each byte of a UTF-8 name passes without
    // decoding.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) {
    return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    // The length checks come first, so an `at` past the end or a tail shorter than `prefix` gives
    // false instead of reaching compare with a bad position.
    return at <= text.size() && text.size() - at >= prefix.size() &&
           text.compare(at, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (at > text.size() || text.size() - at < prefix.size()) return false;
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

// Only the four XML white-space characters are trimmed, not everything isspace accepts.
std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void AppendUtf8(std::string& out, unsigned int cp) {
    // Writes one to four bytes by range; e.g. 0xE9 is below 0x800, giving 0xC0|3 = 0xC3 and then
    // 0x80|0x29 = 0xA9.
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

std::string Decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        // A '&' with no ';' anywhere after it ends decoding, and the rest of the text is copied as
        // written.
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
            // E.g. "&#x41;" has the hex digits "41", which is 65 and is written as 'A'.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // The digits must be read to their end and give a value from 1 to 0x10FFFF; otherwise
            // nothing is written for the reference.
            if (!digits.empty() && end && *end == 0 && cp > 0 && cp <= 0x10FFFF)
                AppendUtf8(out, cp);
        } else {
            // Other named references, such as "&nbsp;", stay as written with their ';'.
            out += raw.substr(i, semi - i + 1);
        }
        // Setting i to the ';' lets the loop's ++i resume just past the reference.
        i = semi;
    }
    return out;
}

namespace {

// `attribute`: an attribute value's '"' is escaped; text's '>' is (a title can hold "]]>").
std::string Escape(std::string_view text, bool attribute) {
    // In attribute mode, '>' and the single quote pass through unchanged.
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"' && attribute)
            out += "&quot;";
        else if (c == '>' && !attribute)
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string EscapeAttribute(std::string_view text) { return Escape(text, true); }

std::string EscapeText(std::string_view text) { return Escape(text, false); }

Attribute* StartTag::Find(std::string_view n) {
    for (auto& a : attributes)
        if (a.name == n) return &a;
    return nullptr;
}

const Attribute* StartTag::FindNoCase(std::string_view n) const {
    for (const auto& a : attributes)
        if (a.name.size() == n.size() && StartsWithNoCase(a.name, 0, n)) return &a;
    return nullptr;
}

// Only the first attribute with that exact name is taken.
std::optional<std::string> StartTag::Take(std::string_view n) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (it->name == n) {
            std::string value = Decode(it->value);
            retired.push_back(std::move(*it));
            attributes.erase(it);
            return value;
        }
    return std::nullopt;
}

// The element name is not checked for being empty. Each attribute needs white space before it, a
// name, '=' and a quoted value. E.g. `<a href='x'/>` sets selfClosing and returns the index past
// '>'.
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
        // When i equals `before`, no white space came after the previous attribute, so `<a
        // b="1"c="2">` is refused.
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
        // The value runs to the next matching quote, so a '>' or the other quote character inside
        // it is kept.
        const std::size_t close = text.find(a.quote, i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        a.value.assign(text.substr(i + 1, close - i - 1));
        i = close + 1;
        tag.attributes.push_back(std::move(a));
    }
}

std::size_t SkipMarkup(std::string_view text, std::size_t at) {
    auto past = [&](std::string_view end, std::size_t from) {
        const std::size_t found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    if (StartsWith(text, at, "<!--")) return past("-->", at + 4);
    if (StartsWith(text, at, "<![CDATA[")) return past("]]>", at + 9);
    if (StartsWith(text, at, "<?")) return past("?>", at + 2);
    // Quotes and the depth of an internal subset are tracked, so a '>' inside a literal or between
    // '[' and ']' does not end the DOCTYPE; comments are skipped only inside the subset.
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
        // An unterminated DOCTYPE, like any unterminated construct here, runs to the end of the
        // text.
        return text.size();
    }
    // 0 cannot be a real end, since every match ends past `at`.
    return 0;
}

// E.g. "  <!-- x --> <head>" with "head" skips the space and the comment, finds "<head", and gives
// true because '>' is not a name character.
bool NextTagIs(std::string_view text, std::string_view name) {
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (StartsWith(text, i, "<!--")) {
            i = SkipMarkup(text, i);
            continue;
        }
        // Text, a DOCTYPE or any other markup before the first tag gives false.
        if (i >= text.size() || text[i] != '<' || !StartsWith(text, i + 1, name)) return false;
        const std::size_t after = i + 1 + name.size();
        return after < text.size() && !IsNameChar(text[after]);
    }
}

void DropIndentedLine(std::string& out, std::string_view after) {
    // E.g. `out` ends "</p>\n  " and `after` is "\n<p>". The scan stops at '\n', k steps back over
    // the two spaces and the '\n', and `out` becomes "</p>", so the line end in `after` closes the
    // line.
    std::size_t rest = 0;
    while (rest < after.size() && (after[rest] == ' ' || after[rest] == '\t')) ++rest;
    // Other text on the same line after the element keeps the line as it is.
    if (rest < after.size() && after[rest] != '\n' && after[rest] != '\r') return;
    std::size_t k = out.size();
    while (k > 0 && (out[k - 1] == ' ' || out[k - 1] == '\t')) --k;
    if (k > 0 && out[k - 1] == '\n') {
        --k;
        if (k > 0 && out[k - 1] == '\r') --k;
        out.resize(k);
    }
}

}  // namespace epubmerge::xhtml
