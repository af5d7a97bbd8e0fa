/*
 * Maps hrefs written inside a book to entry names of its ZIP container, and entry names back to
 * text that can be written as an href. ResolveHref is the hub: it trims the href, marks links with
 * a scheme as external, and splits off the fragment and the query. It then percent-decodes the
 * rest, joins it to the referring entry's folder and folds "." and ".." segments.
 * PercentEncodePath goes the other way for writing, and IsSafeEntryName checks the names an
 * archive itself holds.
 */
#include "BookPath.h"

#include <vector>

#include "SafeText.h"
#include "TextTools.h"

namespace epubmerge {
namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Follows URI scheme syntax: a letter, then letters, digits, '+', '-' or '.'. The colon must come
// before any '/', '?' or '#', so "mailto:x" is a scheme, while "a/b:c", "#x:y" and ":x" are not.
bool HasScheme(std::string_view href) {
    const auto colon = href.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto slash = href.find_first_of("/?#");
    if (slash != std::string_view::npos && slash < colon) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(href[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = href[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters after it: "%41" gives 'A', while "%G1" or a trailing
        // "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigit(text[i + 1]);
            const int lo = HexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string PercentEncodePath(std::string_view entryName) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(entryName.size());
    for (std::size_t i = 0; i < entryName.size(); ++i) {
        const auto c = static_cast<unsigned char>(entryName[i]);
        // Non-ASCII stays as it is when it is UTF-8; stray bytes (an href
        // that decodes to them) are encoded, or the XML written would not be UTF-8.
        if (c >= 0x80) {
            // A well-formed UTF-8 sequence (a nonzero length) is copied whole; only a lone byte
            // such as 0xE9 falls through and comes out as "%E9".
            if (const std::size_t length = Utf8Length(entryName, i)) {
                out.append(entryName.substr(i, length));
                i += length - 1;
                continue;
            }
        }
        // Space becomes "%20" and '#' becomes "%23", so an entry named "a b#1.xhtml" reads back
        // through ResolveHref as the same name.
        const bool forbidden = c <= 0x20 || c >= 0x7F || c == '%' || c == '#' || c == '?' ||
                               c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
                               c == '`' || c == '{' || c == '|' || c == '}' || c == '[' || c == ']';
        if (forbidden) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "OEBPS/text/ch1.xhtml" gives "OEBPS/text/"; a name without a slash gives "", the container's
// root.
std::string DirectoryOf(std::string_view entryName) {
    const auto slash = entryName.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(entryName.substr(0, slash + 1));
}

std::optional<ResolvedLink> ResolveHref(std::string_view baseEntry, std::string_view rawHref) {
    ResolvedLink link;
    const std::string href(Trim(rawHref));
    link.original = href;
    // An external link keeps only its original text; path and fragment stay empty.
    if (HasScheme(href)) {
        link.external = true;
        return link;
    }
    std::string_view rest = href;
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        link.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    // A query means nothing inside a ZIP container; readers ignore it too.
    const auto query = rest.find('?');
    if (query != std::string_view::npos) rest = rest.substr(0, query);
    const std::string decoded = PercentDecode(rest);
    // A path starting with '/' is refused rather than taken from the container's root.
    if (!decoded.empty() && decoded.front() == '/') return std::nullopt;

    // An href that is only a fragment ("#note3") links to the base entry itself.
    const std::string joined =
        decoded.empty() ? std::string(baseEntry) : DirectoryOf(baseEntry) + decoded;
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The "<=" lets the segment after the last slash be read. For example, base
    // "OEBPS/text/c.xhtml" with "../img/a.png" gives "OEBPS/img/a.png", while a ".." with nothing
    // left to drop refuses the href.
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) link.path += '/';
        link.path += segments[i];
    }
    // With base "x/y.html", the href ".." folds to nothing and is refused as well.
    if (link.path.empty()) return std::nullopt;
    return link;
}

bool IsSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // "a//b" and "a/./b" are refused, while "a/" passes as a folder entry because its empty
    // segment ends the name.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view segment = name.substr(start, end - start);
        // A trailing '/' marks a folder entry; any other empty segment is suspicious.
        if (segment.empty() && end != name.size()) return false;
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace epubmerge
