#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// What an upgraded EPUB 2 document must keep, judged without the engine's own
// reading: libxml2 parses both documents (namespaces on, the DOCTYPE's own
// entities known, HTML's named entities read by their table). Used by the
// upgrade's tests, its property test and its fuzz target.
namespace oracle {

// What a reader is shown and follows in a content document.
struct DocumentContent {
    std::string text;                // outside the head's <title> and <style>, white space collapsed
    std::vector<std::string> links;  // href, src and xlink:href values, in order
    std::set<std::string> ids;
    std::set<std::string> names;  // <a name>, <img name>: HTML 4's targets
};

// Gives back the content of a well-formed document; `ok` false when libxml2
// cannot read it.
DocumentContent ContentOf(std::string_view document, bool& ok);

// Gives back "" when `output` is well-formed with namespaces and shows what
// `input` shows: the same text, the same link targets, every id kept, no id
// made up but from a name, and every "#fragment" that led somewhere still
// leading to an id. Else what differs. `input` must be well-formed.
std::string UpgradeProblem(std::string_view input, std::string_view output);

}  // namespace oracle
