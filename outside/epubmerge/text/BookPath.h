#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace epubmerge {

// A link found in a book (manifest href, table-of-contents href, guide
// reference), resolved to the entry it names inside the book's archive.
struct ResolvedLink {
    bool external = false;  // a URL with a scheme ("http:", "mailto:"): left as written
    std::string path;       // the entry name inside the book, decoded and normalised
    std::string fragment;   // what followed '#', as written, without the '#'
    std::string original;   // the href as written
};

// Gives back the href decoded from percent-encoding (invalid escapes are kept).
std::string PercentDecode(std::string_view text);
// Gives back an entry name spelled as a URL path: characters that URLs forbid
// are percent-encoded, everything else (including non-ASCII) is kept.
std::string PercentEncodePath(std::string_view entryName);
// Gives back the folder part of an entry name, with its trailing '/', or "".
std::string DirectoryOf(std::string_view entryName);
// Gives back `href` resolved against the document at entry `baseEntry`, or
// nothing when it climbs above the book's root or is a bare absolute path.
std::optional<ResolvedLink> ResolveHref(std::string_view baseEntry, std::string_view href);
// Gives back true when the entry name stays inside its folder once prefixed:
// no "..", no "." or empty segments, not absolute, no backslash or NUL.
bool IsSafeEntryName(std::string_view entryName);

}  // namespace epubmerge
