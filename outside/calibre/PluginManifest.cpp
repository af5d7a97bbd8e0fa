/*
 * Turns the text of an archive's manifest into a PluginManifest and refuses, with a kBadArchive
 * error, any missing or empty key and any value that could not be used later. Parse runs the text
 * through the shared key=value reader, then checks name, version, abi and module in that order, so
 * the first bad value is the one reported. The two name checks below are also used by the plug-in
 * store to vet records it reads back from disk.
 */
#include "PluginManifest.h"

#include <charconv>

#include "KeyValueText.h"
#include "ToolkitError.h"
#include "foliobind_plugin.h"

namespace toolkit {
namespace {

// An empty value counts the same as a missing key, so every field Parse fills is non-empty. The
// returned reference points into `values` and lives only as long as that map.
const std::string& Required(const std::map<std::string, std::string>& values,
                            const std::string& key) {
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty())
        throw ToolkitError(ToolkitStatus::kBadArchive, std::string(PluginManifest::kFileName) +
                                                           ": no value for \"" + key + "\"");
    return it->second;
}

// Bytes 0 to 31 and 127 count as control characters; bytes above 127 pass, so UTF-8 text is
// accepted.
bool IsPrintable(std::string_view text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127) return false;
    return true;
}

}  // namespace

PluginManifest PluginManifest::Parse(std::string_view text) {
    const auto values = ParseKeyValueText(text, kFileName, ToolkitStatus::kBadArchive);
    const std::string where = std::string(kFileName) + ": ";
    PluginManifest manifest;

    manifest.name = Required(values, "name");
    if (!IsValidPluginName(manifest.name))
        throw ToolkitError(ToolkitStatus::kBadArchive,
                           where + "\"" + manifest.name +
                               "\" is not a plug-in name (letters, digits, '.', '_', '-')");

    manifest.version = Required(values, "version");
    if (manifest.version.size() > 64 || !IsPrintable(manifest.version))
        throw ToolkitError(ToolkitStatus::kBadArchive, where + "unreadable version");

    // The abi must be a decimal number that fills the whole text: "3" passes, while " 3", "3x" or
    // a number too large for int fail, since from_chars then errs or stops before the end.
    const std::string& abiText = Required(values, "abi");
    const auto [end, ec] =
        std::from_chars(abiText.data(), abiText.data() + abiText.size(), manifest.abi);
    if (ec != std::errc() || end != abiText.data() + abiText.size())
        throw ToolkitError(ToolkitStatus::kBadArchive,
                           where + "abi \"" + abiText + "\" is not a whole number");
    // Only an exact match with this toolkit's abi is accepted; a lower or higher number is refused
    // alike.
    if (manifest.abi != FOLIOBIND_PLUGIN_ABI)
        throw ToolkitError(ToolkitStatus::kBadArchive,
                           where + "plug-in " + manifest.name + " is built for abi " + abiText +
                               ", this toolkit runs abi " + std::to_string(FOLIOBIND_PLUGIN_ABI));

    // Only a plain file name passes, so the module can only be an entry at the archive's root.
    manifest.module = Required(values, "module");
    if (!IsPlainFileName(manifest.module))
        throw ToolkitError(
            ToolkitStatus::kBadArchive,
            where + "module \"" + manifest.module + "\" is not a file name at the archive's root");
    return manifest;
}

bool IsValidPluginName(std::string_view name) {
    // A leading '.' or '-' fails, so "..", ".lock" or "-x" are refused while "a.b-c_1" passes.
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// For example, "mod.so" and "..x" pass, while "lib/mod.so", " mod.so", ".." and a 256-byte name
// fail. A leading '.' is allowed here.
bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // Blanks at either end would not survive the key=value form of a record.
    if (name.front() == ' ' || name.back() == ' ') return false;
    return name.find('/') == std::string_view::npos && IsPrintable(name);
}

}  // namespace toolkit
