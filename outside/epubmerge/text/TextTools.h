#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace epubmerge {

// The small text tools every room reading or writing package documents
// needs; each lives here once.

// Gives back true for XML's white space (space, tab, carriage return, line
// feed): what separates the words of a properties or prefix attribute.
constexpr bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives back text with ASCII letters made small (language tags, series
// names, identifier schemes); other bytes stay as they are.
std::string Lower(std::string_view text);

// Gives back text without XML white space at either end.
std::string_view Trim(std::string_view text);

// Gives back the words of a list separated by XML white space.
std::vector<std::string_view> Words(std::string_view list);

// Gives back true when the space-separated list holds the word.
bool HasWord(std::string_view list, std::string_view word);

// Gives back a count written with thousands separated, as messages show
// them: "500,000".
std::string WithThousands(std::size_t count);

// Gives back true when text holds nothing a reader sees: no characters, or
// only white space, Unicode's spaces included (a no-break space is what an
// NCX label written "&nbsp;" holds).
bool IsBlank(std::string_view text);

// Gives back the last part of a path: the file's own name.
std::string FileName(std::string_view path);

}  // namespace epubmerge
