#pragma once

#include <string>
#include <string_view>

namespace epubmerge {

// Gives back why `document` is not a well-formed XML document in UTF-8 with
// namespaces (its bytes, its character references, its structure, its
// prefixes), or "" when it is. No DTD or other external entity is ever
// loaded; the entities a DOCTYPE declares itself are known.
std::string XmlWellFormednessError(std::string_view document);

}  // namespace epubmerge
