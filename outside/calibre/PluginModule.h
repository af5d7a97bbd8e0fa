#pragma once

#include <string>
#include <string_view>

#include "Handles.h"

namespace toolkit {

// A plug-in module loaded into this process with its three entry points
// resolved. Loading runs the module's own initialisers, so the file is first
// checked to be a shared object built for this machine.
class PluginModule {
  public:
    // Loads the module at `path`; throws ToolkitError(kBadModule) when it is not
    // a shared object for this machine, cannot be loaded or lacks an export.
    explicit PluginModule(const std::string& path);
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // Gives back the ABI version the module reports.
    int Abi() const;
    // Gives back the name the module reports.
    std::string Name() const;
    // Throws ToolkitError(kBadModule) unless the module reports `expectedName`
    // and the ABI of this toolkit.
    void Verify(std::string_view expectedName) const;
    // Runs the plug-in and gives back its status. argv[argc] must be null.
    int Run(int argc, char** argv) const;

  private:
    std::string path_;
    SharedObject handle_;
    int (*abi_)() = nullptr;
    const char* (*name_)() = nullptr;
    int (*run_)(int, char**) = nullptr;
};

// Gives back why the file cannot be a shared object for this machine (not a
// regular file, not ELF, another word size, byte order or processor, not a
// shared object), or an empty text when it can.
std::string SharedObjectProblem(const std::string& path);

}  // namespace toolkit
