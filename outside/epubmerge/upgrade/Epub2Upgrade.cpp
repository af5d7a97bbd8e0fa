#include "Epub2Upgrade.h"

#include <algorithm>
#include <cctype>

namespace epubmerge {
namespace {

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < needle.size() && same; ++j)
            same = std::tolower(static_cast<unsigned char>(text[i + j])) ==
                   std::tolower(static_cast<unsigned char>(needle[j]));
        if (same) return i;
    }
    return std::string_view::npos;
}

// Gives back the index just past the '>' that ends the tag opened at `start`,
// skipping '>' inside quoted attribute values.
std::size_t TagEnd(std::string_view text, std::size_t start) {
    char quote = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives back the value of attribute `name` inside one tag's text, lower-cased.
std::string AttributeValue(std::string_view tag, std::string_view name) {
    std::size_t at = 0;
    while ((at = FindNoCase(tag, name, at)) != std::string_view::npos) {
        const bool boundary = at > 0 && IsSpace(tag[at - 1]);
        std::size_t i = at + name.size();
        at = i;
        if (!boundary) continue;
        while (i < tag.size() && IsSpace(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && IsSpace(tag[i])) ++i;
        if (i >= tag.size()) break;
        const char quote = tag[i];
        std::size_t end;
        if (quote == '"' || quote == '\'') {
            ++i;
            end = tag.find(quote, i);
        } else {
            end = i;
            while (end < tag.size() && !IsSpace(tag[end]) && tag[end] != '>' && tag[end] != '/')
                ++end;
        }
        if (end == std::string_view::npos) break;
        std::string value(tag.substr(i, end - i));
        for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return value;
    }
    return {};
}

}  // namespace

std::size_t HeadLength(std::string_view document) {
    const std::size_t close = FindNoCase(document, "</head>");
    if (close != std::string_view::npos) return close + 7;
    const std::size_t body = FindNoCase(document, "<body");
    if (body != std::string_view::npos) return body;
    return document.size();
}

UpgradedHead UpgradeEpub2Head(std::string_view head) {
    UpgradedHead out;
    std::string text(head);

    const std::size_t doctype = FindNoCase(text, "<!DOCTYPE");
    const std::size_t root = [&] {
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '<' && (std::isalpha(static_cast<unsigned char>(text[i + 1])))) return i;
        return text.size();
    }();
    if (doctype != std::string::npos && doctype < root) {
        const std::size_t bracket = text.find('[', doctype);
        const std::size_t end = TagEnd(text, doctype);
        if (end != std::string::npos && (bracket == std::string::npos || bracket > end)) {
            const std::string replacement = "<!DOCTYPE html>";
            if (text.compare(doctype, end - doctype, replacement) != 0) {
                text.replace(doctype, end - doctype, replacement);
                out.changed = true;
            }
        } else if (bracket != std::string::npos) {
            out.keptInternalSubset = true;
        }
    }

    std::size_t at = 0;
    while ((at = FindNoCase(text, "<meta", at)) != std::string::npos) {
        const std::size_t end = TagEnd(text, at);
        if (end == std::string::npos) break;
        const std::string_view tag(text.data() + at, end - at);
        if (tag.size() <= 5 || !(IsSpace(tag[5]) || tag[5] == '/' || tag[5] == '>') ||
            AttributeValue(tag, "http-equiv") != "content-type") {
            at = end;
            continue;
        }
        std::size_t cut = end;
        if (tag.size() >= 2 && tag[tag.size() - 2] != '/') {
            // <meta ...></meta>: the end tag goes with it.
            std::size_t i = end;
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (FindNoCase(std::string_view(text).substr(i, 7), "</meta>") == 0) cut = i + 7;
        }
        // Take the line's indentation too, so no blank line is left behind.
        std::size_t from = at;
        while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
        if (from > 0 && text[from - 1] == '\n') {
            --from;
            if (from > 0 && text[from - 1] == '\r') --from;
        } else {
            from = at;
        }
        text.erase(from, cut - from);
        out.changed = true;
        at = from;
    }
    out.text = std::move(text);
    return out;
}

}  // namespace epubmerge
