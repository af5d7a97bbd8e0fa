#pragma once

#include <string>
#include <string_view>

namespace toolkit {

// The manifest "plugin.ini" at the root of a plug-in archive: who the plug-in
// is and which module in the archive carries it.
struct PluginManifest {
    std::string name;     // the name calibre-debug.exe --run-plugin looks for
    std::string version;  // free text, shown to the user
    int abi = 0;          // FOLIOBIND_PLUGIN_ABI the module was built for
    std::string module;   // file name of the module at the archive's root

    // The manifest's file name inside the archive.
    static constexpr const char* kFileName = "plugin.ini";

    // Gives back the manifest read from its text; throws ToolkitError(kBadArchive)
    // when a key is missing or a value is not acceptable (abi included).
    static PluginManifest Parse(std::string_view text);
};

// Gives back true when the name can name a plug-in: 1 to 64 characters of
// letters, digits, '.', '_' and '-', not starting with '.' or '-'. The name
// becomes a file name in the plug-in store, so nothing else is let through.
bool IsValidPluginName(std::string_view name);

// Gives back true when the text is a plain file name: no '/', no control
// characters, no blank at either end, not empty, "." or "..", at most 255 bytes.
bool IsPlainFileName(std::string_view name);

}  // namespace toolkit
