#pragma once

#include <map>
#include <string>
#include <string_view>

#include "ToolkitError.h"

namespace toolkit {

// Gives back the "key=value" lines of a manifest or record as a map. Blanks
// around keys and values are dropped; blank lines and lines starting with '#'
// or ';' are skipped; lines may end in CR LF. A line without '=', an empty key
// or a key given twice throws ToolkitError(status) naming `what` and the line.
std::map<std::string, std::string> ParseKeyValueText(std::string_view text, const std::string& what,
                                                     ToolkitStatus status);

// Gives back one line "key=value" ending in a line feed.
std::string FormatKeyValueLine(std::string_view key, std::string_view value);

}  // namespace toolkit
