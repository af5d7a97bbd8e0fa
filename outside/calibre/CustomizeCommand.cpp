#include "CustomizeCommand.h"

#include <iostream>
#include <string>
#include <string_view>

#include "PluginStore.h"
#include "ToolkitError.h"

namespace toolkit {
namespace {

constexpr const char* kProgram = "calibre-customize.exe";

void PrintHelp(std::ostream& out) {
    out << "Usage: " << kProgram << " OPTION\n"
        << "Installs the plug-ins of the Foliobind converter toolkit.\n\n"
        << "  -a, --add-plugin ARCHIVE    install the plug-in archive ARCHIVE; an installed\n"
        << "                              plug-in of the same name is replaced\n"
        << "  -l, --list-plugins          list the installed plug-ins\n"
        << "  -r, --remove-plugin NAME    remove the installed plug-in NAME\n"
        << "  -h, --help                  show this help\n\n"
        << "A plug-in archive is a ZIP archive holding plugin.ini (name, version, abi,\n"
        << "module) and the module it names. Installed plug-ins are kept in\n"
        << "$XDG_CONFIG_HOME/" << PluginStore::kFolderName << "/plugins (~/.config when\n"
        << "XDG_CONFIG_HOME is not set) and run with calibre-debug.exe --run-plugin NAME.\n";
}

// Accepts "-x VALUE", "--long VALUE" and "--long=VALUE"; gives back true when
// argv[i] is the option, with its value in `value` and i moved past it.
bool TakeOption(int argc, char** argv, int& i, const char* shortName, const char* longName,
                std::string& value) {
    const std::string_view arg = argv[i];
    const std::string longEq = std::string(longName) + "=";
    if (arg.rfind(longEq, 0) == 0) {
        value = std::string(arg.substr(longEq.size()));
        ++i;
        return true;
    }
    if (arg != shortName && arg != longName) return false;
    if (i + 1 >= argc)
        throw ToolkitError(ToolkitStatus::kUsage, std::string(arg) + " needs a value");
    value = argv[i + 1];
    i += 2;
    return true;
}

int Run(int argc, char** argv) {
    enum class Action { kNone, kAdd, kList, kRemove, kHelp } action = Action::kNone;
    std::string value;
    const auto choose = [&](Action chosen) {
        if (action != Action::kNone)
            throw ToolkitError(ToolkitStatus::kUsage, "give one of -a, -l, -r or --help");
        action = chosen;
    };
    for (int i = 1; i < argc;) {
        const std::string_view arg = argv[i];
        if (TakeOption(argc, argv, i, "-a", "--add-plugin", value)) {
            choose(Action::kAdd);
        } else if (TakeOption(argc, argv, i, "-r", "--remove-plugin", value)) {
            choose(Action::kRemove);
        } else if (arg == "-l" || arg == "--list-plugins") {
            choose(Action::kList);
            ++i;
        } else if (arg == "-h" || arg == "--help") {
            choose(Action::kHelp);
            ++i;
        } else {
            throw ToolkitError(ToolkitStatus::kUsage,
                               "unknown argument \"" + std::string(arg) + "\"");
        }
    }

    switch (action) {
        case Action::kNone:
            throw ToolkitError(ToolkitStatus::kUsage, "nothing to do");
        case Action::kHelp:
            PrintHelp(std::cout);
            return ExitCode(ToolkitStatus::kOk);
        case Action::kAdd: {
            if (value.empty()) throw ToolkitError(ToolkitStatus::kUsage, "-a needs an archive");
            PluginStore store(PluginStore::DefaultRoot());
            const PluginRecord record = store.Install(value);
            std::cout << "Plug-in " << record.name << " " << record.version << " installed in "
                      << store.PluginsFolder() << "/" << record.folder << "\n";
            return ExitCode(ToolkitStatus::kOk);
        }
        case Action::kList: {
            PluginStore store(PluginStore::DefaultRoot());
            for (const PluginRecord& record : store.List())
                std::cout << record.name << " " << record.version << " ("
                          << store.ModulePath(record) << ")\n";
            return ExitCode(ToolkitStatus::kOk);
        }
        case Action::kRemove: {
            PluginStore store(PluginStore::DefaultRoot());
            if (!store.Remove(value))
                throw ToolkitError(ToolkitStatus::kNotInstalled,
                                   "no plug-in named \"" + value + "\" is installed");
            std::cout << "Plug-in " << value << " removed\n";
            return ExitCode(ToolkitStatus::kOk);
        }
    }
    return ExitCode(ToolkitStatus::kUsage);
}

}  // namespace

int RunCustomizeCommand(int argc, char** argv) {
    return RunReportingFailures(kProgram, Run, argc, argv, ToolkitStatus::kStoreFailed);
}

}  // namespace toolkit
