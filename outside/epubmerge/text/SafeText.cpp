/*
 * Prepares text taken from books for one-line messages and for XML 1.0. NextCodePoint is the
 * strict UTF-8 decoder every routine here rests on. ForMessage escapes through Escape and cuts
 * long values only at character and escape boundaries. CleanXmlText repairs a string in place, and
 * the Cleaner walker applies it across a parsed tree. XmlDocumentProblem reports the first
 * character problem by byte offset before letting pugixml judge structure.
 */
#include "SafeText.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "TextTools.h"

namespace epubmerge {
namespace {

// Gives back the code point at text[at] and moves `at` past it; -1 (one byte
// consumed) for bytes that do not start a well-formed UTF-8 sequence:
// overlong forms, surrogates and values past U+10FFFF included.
std::int32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length;
    std::int32_t value, minimum;
    // Leads C0 and C1 could only start overlong two-byte forms, and F5 to FF only values past
    // U+10FFFF, so they take the -1 branch. For longer forms, `minimum` catches overlongs: E0 80
    // 80 decodes to 0, below 0x800, and ED A0 80 gives the surrogate 0xD800.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07, minimum = 0x10000;
    else {
        ++at;
        return -1;
    }
    // A sequence cut short by the end of the text counts as one bad byte; `at` must be inside the
    // text on entry.
    if (text.size() - at < length) {
        ++at;
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if ((c & 0xC0) != 0x80) {
            ++at;
            return -1;
        }
        value = (value << 6) | (c & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return -1;
    }
    at += length;
    return value;
}

bool XmlAllows(std::int32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters that change how a terminal or a text field shows what follows.
bool ShownEscaped(std::int32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The escaped text and where each character's form ends in it, so that a cut
// never splits an escape.
struct Escaped {
    std::string text;
    // ends[i] is the offset in `text` just past the escaped form of the i-th source character.
    std::vector<std::size_t> ends;
};

Escaped Escape(std::string_view text) {
    Escaped out;
    out.text.reserve(text.size());
    char buffer[16];
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const std::int32_t c = NextCodePoint(text, at);
        // Only the one bad byte is escaped and the scan resumes at the next byte, so a broken
        // sequence may show as several \xNN escapes.
        if (c < 0) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X",
                          static_cast<unsigned char>(text[start]));
            out.text += buffer;
        } else if (c == '\n') {
            out.text += "\\n";
        } else if (c == '\r') {
            out.text += "\\r";
        } else if (c == '\t') {
            out.text += "\\t";
        } else if (ShownEscaped(c)) {
            std::snprintf(buffer, sizeof buffer, c < 0x80 ? "\\x%02X" : "\\u%04X",
                          static_cast<unsigned>(c));
            out.text += buffer;
        } else {
            out.text.append(text.substr(start, at - start));
        }
        out.ends.push_back(out.text.size());
    }
    return out;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t at) {
    std::size_t next = at;
    return NextCodePoint(text, next) < 0 ? 0 : next - at;
}

std::string ForMessage(std::string_view text, std::size_t maxBytes) {
    // Escapes take at most four bytes for one; only that much of a long value
    // is looked at, so a megabyte-long href costs no more than a short one.
    if (text.size() <= 4 * maxBytes) {
        Escaped all = Escape(text);
        if (all.text.size() <= maxBytes) return std::move(all.text);
    }
    static constexpr std::string_view kEllipsis = "\u2026";
    // With the default 160, budget is 157 because the ellipsis takes three UTF-8 bytes. That
    // splits into 104 for the head and 53 for the tail. A 1,000-byte ASCII href thus becomes its
    // first 104 bytes, "…" and its last 53, exactly 160.
    const std::size_t budget = maxBytes > kEllipsis.size() + 2 ? maxBytes - kEllipsis.size() : 2;
    const std::size_t headBudget = budget * 2 / 3, tailBudget = budget - headBudget;

    std::size_t headEnd = std::min(text.size(), headBudget);
    // Backs off at most three continuation bytes so the raw cut lands on a character's first byte.
    for (int i = 0; i < 3 && headEnd > 0 && headEnd < text.size() && IsContinuation(text[headEnd]);
         ++i)
        --headEnd;
    const Escaped head = Escape(text.substr(0, headEnd));
    std::size_t headCut = 0;
    // Keeps the last character whose escape ends within headBudget, since escaping may have
    // lengthened the head. headCut stays 0 when even the first escape is too long.
    for (std::size_t end : head.ends)
        if (end <= headBudget) headCut = end;

    std::size_t tailStart = text.size() - std::min(text.size(), tailBudget);
    // Moves forward past continuation bytes, so the tail starts on a character's first byte.
    for (int i = 0; i < 3 && tailStart < text.size() && IsContinuation(text[tailStart]); ++i)
        ++tailStart;
    const Escaped tail = Escape(text.substr(tailStart));
    std::size_t tailCut = tail.text.size();
    // Character starts are 0 and every end but the last.
    for (std::size_t i = tail.ends.size(); i-- > 0;) {
        const std::size_t start = i == 0 ? 0 : tail.ends[i - 1];
        if (tail.text.size() - start > tailBudget) break;
        tailCut = start;
    }
    return head.text.substr(0, headCut) + std::string(kEllipsis) + tail.text.substr(tailCut);
}

bool CleanXmlText(std::string& text) {
    bool plain = true;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Text of printable ASCII, tab, line feed and carriage return needs no decoding and is
        // left as it is, with no copy made.
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            plain = false;
            break;
        }
    }
    if (plain) return false;
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const std::int32_t c = NextCodePoint(text, at);
        if (c < 0) {
            out += "\uFFFD";
            changed = true;
        } else if (!XmlAllows(c)) {
            changed = true;
        } else {
            out.append(text, start, at - start);
        }
    }
    // Well-formed non-ASCII text fails the fast path but changes nothing, so it stays untouched
    // and false is returned.
    if (changed) text = std::move(out);
    return changed;
}

namespace {

// pugixml tree walker that cleans each node's name and value and each attribute's name and value.
// `changed` counts the strings rewritten.
struct Cleaner : pugi::xml_tree_walker {
    std::size_t changed = 0;
    std::string scratch;

    // Gives back the cleaned text when cleaning changed it, else null.
    const char* Cleaned(const char* text) {
        // The pointer returned points into `scratch` and holds only until the next call, so each
        // result is handed to set_name or set_value at once.
        scratch = text;
        if (!CleanXmlText(scratch)) return nullptr;
        ++changed;
        return scratch.c_str();
    }
    bool for_each(pugi::xml_node& node) override {
        if (const char* name = Cleaned(node.name())) node.set_name(name);
        if (const char* value = Cleaned(node.value())) node.set_value(value);
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            if (const char* name = Cleaned(a.name())) a.set_name(name);
            if (const char* value = Cleaned(a.value())) a.set_value(value);
        }
        return true;
    }
};

}  // namespace

std::size_t CleanXmlDocument(pugi::xml_document& document) {
    Cleaner cleaner;
    // The walker goes iteratively, so a hostile nesting depth costs no stack.
    document.traverse(cleaner);
    return cleaner.changed;
}

// Gives back "" when no problem is found, else the first one. A character pass reports problems by
// byte offset, then a pugixml parse checks structure.
std::string XmlDocumentProblem(std::string_view document) {
    char buffer[96];
    for (std::size_t at = 0; at < document.size();) {
        const std::size_t start = at;
        const std::int32_t c = NextCodePoint(document, at);
        if (c < 0) {
            std::snprintf(buffer, sizeof buffer, "a byte that is not UTF-8 at offset %zu", start);
            return buffer;
        }
        if (!XmlAllows(c)) {
            std::snprintf(buffer, sizeof buffer, "the character U+%04X at offset %zu",
                          static_cast<unsigned>(c), start);
            return buffer;
        }
        if (c == '&' && at < document.size() && document[at] == '#') {
            // A character reference must name a character XML allows.
            std::size_t p = at + 1;
            // Only lowercase 'x' opens a hex reference, so "&#X41;" reads no digits and is
            // reported.
            const bool hex = p < document.size() && document[p] == 'x';
            if (hex) ++p;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            // Counting stops at nine digits, and a longer number then has no ';' at p. "&#1;"
            // gives 1, which XML does not allow, while "&#x41;" gives 0x41 and passes.
            for (; p < document.size() && document[p] != ';' && digits < 9; ++p, ++digits) {
                const char d = document[p];
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0) break;
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            if (digits == 0 || p >= document.size() || document[p] != ';' || value > 0x10FFFF ||
                !XmlAllows(static_cast<std::int32_t>(value))) {
                std::snprintf(buffer, sizeof buffer,
                              "a reference to a character XML does not allow at offset %zu", start);
                return buffer;
            }
        }
    }
    pugi::xml_document parsed;
    const pugi::xml_parse_result result = parsed.load_buffer(
        document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
    // A parse that succeeds without any document element is still reported, as "no root element".
    if (result && !parsed.document_element()) return "no root element";
    if (!result) {
        std::snprintf(buffer, sizeof buffer, "%s at offset %td", result.description(),
                      result.offset);
        return buffer;
    }
    return {};
}

std::string CollapseSpace(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (IsXmlSpace(c)) {
            // Space is remembered only once a word has been written, which trims the front. A
            // blank is written only before a following word, which trims the end, so "  a \n b  "
            // becomes "a b".
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

}  // namespace epubmerge
