#pragma once

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace epubmerge {

// Text a book supplies (file names, entry names, hrefs, titles) reaches a
// terminal and the window's failure message. Books have been met whose titles
// hold ESC sequences that retitle or clear a terminal, and hrefs of a megabyte.

// Gives back text fit to quote in a one-line message: control characters,
// bidirectional overrides and bytes that are not UTF-8 shown as escapes
// ("\n", "\x1B", "\u202E"), and text longer than maxBytes once escaped
// shortened in its middle to "head…tail".
std::string ForMessage(std::string_view text, std::size_t maxBytes = 160);

// Gives back the code point at text[at] and moves `at` past it; -1 (one byte
// consumed) for bytes that do not start a well-formed UTF-8 sequence:
// overlong forms, surrogates and values past U+10FFFF included.
std::int32_t NextCodePoint(std::string_view text, std::size_t& at);

// Gives back true when XML 1.0 allows the character in a document.
bool XmlAllows(std::int32_t c);

// Gives back how many bytes the well-formed UTF-8 character at text[at]
// takes, or 0 when the bytes there are not one.
std::size_t Utf8Length(std::string_view text, std::size_t at);

// Makes text fit for an XML 1.0 document: bytes that are not UTF-8 become
// U+FFFD and characters XML does not allow (most C0 controls, U+FFFE, U+FFFF)
// are removed. Gives back true when it changed anything.
bool CleanXmlText(std::string& text);

// Cleans every name, attribute value and text of a parsed document the way
// CleanXmlText does (pugixml takes "&#1;" and stray bytes as they come).
// Gives back how many strings it changed.
std::size_t CleanXmlDocument(pugi::xml_document& document);

// Gives back text with runs of white space made one blank and the ends trimmed.
std::string CollapseSpace(std::string_view text);

}  // namespace epubmerge
