#pragma once

#include <string>
#include <string_view>

namespace epubmerge {

// Gives back the document with every named reference of HTML 4's entity
// table (`&nbsp;`, `&mdash;`, `&eacute;` ...) replaced by its character, so
// that an XML parser takes it. XML's own five (`&amp;` `&lt;` `&gt;` `&quot;`
// `&apos;`), numeric references and names HTML does not know stay as they
// are. NCX files written by hand or by old converters label their points
// with `<text>&nbsp;</text>` and `&mdash;`, which XML alone cannot read.
std::string DecodeHtmlEntities(std::string_view document);

}  // namespace epubmerge
