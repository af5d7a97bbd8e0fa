#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The tokens of an EPUB 2 document as the upgrade reads them: start tags with
// their attributes as written, and the markup that is not an element tag. The
// whole-document upgrade and the head-only one both read through these, so
// both agree on where a tag, a comment or a DOCTYPE ends.
namespace epubmerge::xhtml {

bool IsSpace(char c);
bool IsNameStart(char c);
bool IsNameChar(char c);
bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix);
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix);
std::string Lower(std::string_view text);
std::string Trim(std::string_view text);
bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names);
void AppendUtf8(std::string& out, unsigned int codePoint);

// Gives back an attribute value's text with XML's five references and
// character references resolved; other references stay as written.
std::string Decode(std::string_view raw);

// Gives back text fit for an attribute delimited by double quotes.
std::string EscapeAttribute(std::string_view text);

// Gives back text fit for element content: `&`, `<` and `>` escaped, so that
// not even "]]>" can be made of it.
std::string EscapeText(std::string_view text);

struct Attribute {
    std::string name;
    std::string value;  // as written, references included
    char quote = '"';
};

struct StartTag {
    std::string name;
    std::vector<Attribute> attributes;
    bool selfClosing = false;
    // What Take() removed, as written: the upgrade keeps each as a data-fb-
    // copy so that the book's selectors (`a[name]`) still find it.
    std::vector<Attribute> retired;

    // Gives back the attribute named `name`, or null.
    Attribute* Find(std::string_view name);
    // Gives back the attribute whose name is `name` in any case, or null.
    const Attribute* FindNoCase(std::string_view name) const;
    // Removes the attribute (into `retired`) and gives back its decoded value.
    std::optional<std::string> Take(std::string_view name);
};

// Parses the start tag that opens at text[at] == '<'. Gives back the index
// just past its '>', or npos when it is not a tag XML can read.
std::size_t ParseStartTag(std::string_view text, std::size_t at, StartTag& tag);

// Gives back the index just past the markup that is not an element tag and
// opens at `at` (comment, CDATA section, processing instruction, DOCTYPE),
// or 0 when none opens there.
std::size_t SkipMarkup(std::string_view text, std::size_t at);

// Gives back true when the first tag in `text` (past white space and
// comments) opens a `name` element.
bool NextTagIs(std::string_view text, std::string_view name);

// Takes the indentation and line end before a removed element off `out`
// when the element stood alone on its line (`after`, the text past it,
// goes on with a line end), so no blank line is left. Text beside the
// element keeps every character, its line ends included.
void DropIndentedLine(std::string& out, std::string_view after);

}  // namespace epubmerge::xhtml
