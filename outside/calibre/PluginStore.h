#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileTools.h"

namespace toolkit {

// What the store keeps about one installed plug-in: the record file
// "<name>.ini" in the plug-ins folder, in the manifest's key=value form.
struct PluginRecord {
    std::string name;
    std::string version;
    int abi = 0;
    std::string module;  // the module's file name inside `folder`
    std::string folder;  // the installed copy, a folder beside the record
    std::string source;  // the archive it was installed from, for the user's information
};

// The toolkit's own plug-in store in the user's configuration folder. A plug-in
// is installed into a folder of its own and becomes visible only when its
// record is renamed into place, so readers see the old plug-in or the new one,
// never half of one.
class PluginStore {
  public:
    // Folder name below the configuration folder.
    static constexpr const char* kFolderName = "foliobind-toolkit";

    // Gives back $XDG_CONFIG_HOME/foliobind-toolkit, with ~/.config when the
    // variable is unset, empty or relative (as the XDG rules say); throws
    // ToolkitError(kStoreFailed) when no home folder is known.
    static std::string DefaultRoot();

    explicit PluginStore(std::string root);

    // Gives back the folder that holds the records and installed copies.
    std::string PluginsFolder() const { return root_ + "/plugins"; }

    // Checks the archive, unpacks it, loads its module and, when all is well,
    // records it in place of an earlier plug-in of the same name. Gives back the
    // new record. Throws ToolkitError; on failure the store is as it was.
    PluginRecord Install(const std::string& archivePath);

    // Gives back the record of the plug-in `name`, or nothing when none is
    // installed; throws ToolkitError(kStoreFailed) for an unreadable record.
    std::optional<PluginRecord> Find(std::string_view name) const;

    // Gives back the path of the record's installed module.
    std::string ModulePath(const PluginRecord& record) const;

    // Gives back every readable record, ordered by name.
    std::vector<PluginRecord> List() const;

    // Removes the plug-in `name`; gives back false when none was installed.
    bool Remove(std::string_view name);

    // Holds the store's lock: exclusive while installing or removing, shared
    // while a runner resolves and loads a module, so no installer removes a
    // module between a runner reading its record and loading it.
    class Lock {
      public:
        Lock(const PluginStore& store, bool exclusive);

      private:
        UniqueFd fd_;
    };

  private:
    std::string RecordPath(std::string_view name) const;
    PluginRecord ReadRecord(const std::string& path) const;
    void RemoveLeftovers() const;

    std::string root_;
};

}  // namespace toolkit
