/*
 * Small helpers for package text: ASCII lowering, trimming and splitting on XML white space, count
 * formatting, and a blank test that validates UTF-8 through Utf8Length before decoding. Also a
 * last-path-part extractor.
 */
#include "TextTools.h"

#include <cstdint>

#include "SafeText.h"

namespace epubmerge {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's text and is only valid as long as that text is.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Each word is a view into `list`. Runs of white space yield no empty words, so "" or "  " gives
// an empty vector.
std::vector<std::string_view> Words(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && IsXmlSpace(list[at])) ++at;
        const std::size_t start = at;
        while (at < list.size() && !IsXmlSpace(list[at])) ++at;
        if (at > start) out.push_back(list.substr(start, at - start));
    }
    return out;
}

// Matching is exact and case-sensitive.
bool HasWord(std::string_view list, std::string_view word) {
    for (const auto w : Words(list))
        if (w == word) return true;
    return false;
}

std::string WithThousands(std::size_t count) {
    std::string digits = std::to_string(count), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before digit i when the digits left, size minus i, are a multiple of three.
        // For 500000, i is 3 and six minus three is 3, giving "500,000".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

// Unicode's white space beyond ASCII: no-break, ogham, the typographic
// spaces, line and paragraph separators, narrow no-break, medium
// mathematical, ideographic; and the zero-width space and byte order mark,
// which show nothing either.
bool IsUnicodeSpace(std::uint32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

}  // namespace

bool IsBlank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            // An ASCII byte counts as blank only if it is XML white space, so a form feed or any
            // other control makes the text not blank.
            if (!IsXmlSpace(text[at])) return false;
            ++at;
            continue;
        }
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) return false;  // a stray byte shows as U+FFFD
        // The lead's payload bits depend on the length: C2 A0 gives (2 << 6) | 0x20 = 0xA0, the
        // no-break space.
        std::uint32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t i = 1; i < length; ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (!IsUnicodeSpace(c)) return false;
        at += length;
    }
    return true;
}

// Only '/' separates, so a path ending in '/' gives "" and one with no slash comes back whole.
std::string FileName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace epubmerge
