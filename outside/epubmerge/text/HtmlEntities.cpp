/*
 * Rewrites named HTML references as UTF-8 bytes in one forward scan. Each '&' is checked for a
 * letter-led name of letters and digits closed by ';'. libxml2's HTML entity table gives the code
 * point, and AppendUtf8 writes it. Text between replacements is copied in slices tracked by
 * `copied`, and a document with no replacement comes back as a plain copy.
 */
#include "HtmlEntities.h"

#include <libxml/HTMLparser.h>

namespace epubmerge {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Decoding these would put bare '<' or '&' back into the text and break the XML they stand for.
bool IsXmlsOwn(std::string_view name) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

void AppendUtf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The longest name in HTML 4's table is "thetasym".
constexpr std::size_t kLongestName = 8;

}  // namespace

std::string DecodeHtmlEntities(std::string_view document) {
    std::string out;
    out.reserve(document.size());
    std::size_t copied = 0;
    for (std::size_t at = document.find('&'); at != std::string_view::npos;
         at = document.find('&', at + 1)) {
        std::size_t end = at + 1;
        if (end >= document.size() || !IsNameStart(document[end])) continue;
        // A name may hold at most kLongestName characters; a longer run stops here on a letter or
        // digit rather than ';' and is skipped below.
        while (end < document.size() && end - at <= kLongestName && IsNameChar(document[end]))
            ++end;
        if (end >= document.size() || document[end] != ';') continue;
        const std::string name(document.substr(at + 1, end - at - 1));
        if (IsXmlsOwn(name)) continue;
        const htmlEntityDesc* entity =
            htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
        if (!entity) continue;
        // For "a&mdash;b", at is 1 and end is 8 at the ';'. "a" is copied, U+2014 goes out as
        // three bytes, and copied moves to 9.
        out.append(document.substr(copied, at - copied));
        AppendUtf8(out, entity->value);
        copied = end + 1;
    }
    if (copied == 0) return std::string(document);
    out.append(document.substr(copied));
    return out;
}

}  // namespace epubmerge
