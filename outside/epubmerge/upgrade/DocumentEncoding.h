#pragma once

#include <string>
#include <string_view>

namespace epubmerge {

// Brings a content document to UTF-8, which EPUB 3 requires of its XHTML,
// and makes its XML declaration say so. Gives back false when the declared
// encoding is unknown or the bytes do not match it.
bool DocumentToUtf8(std::string_view document, std::string& out);

}  // namespace epubmerge
