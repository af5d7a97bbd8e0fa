/*
 * Reads "key=value" text line by line into a sorted map, rejecting malformed lines and repeated
 * keys with the line's number, and writes one such line back.
 */
#include "KeyValueText.h"

namespace toolkit {
namespace {

std::string_view Trim(std::string_view s) {
    // CR counts as blank, so CR LF line endings lose their CR.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::map<std::string, std::string> ParseKeyValueText(std::string_view text, const std::string& what,
                                                     ToolkitStatus status) {
    std::map<std::string, std::string> values;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // Every line is counted, skipped ones included, so reported numbers match the file. A last
        // line with no line feed is consumed whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const std::string where = what + ", line " + std::to_string(lineNumber) + ": ";
        // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) throw ToolkitError(status, where + "expected key=value");
        const std::string key(Trim(line.substr(0, eq)));
        if (key.empty()) throw ToolkitError(status, where + "empty key");
        // Duplicates are compared after trimming, so "k=1" and " k =2" clash.
        if (!values.emplace(key, std::string(Trim(line.substr(eq + 1)))).second)
            throw ToolkitError(status, where + "\"" + key + "\" given twice");
    }
    return values;
}

std::string FormatKeyValueLine(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line += value;
    line += '\n';
    return line;
}

}  // namespace toolkit
