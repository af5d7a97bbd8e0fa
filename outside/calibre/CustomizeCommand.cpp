/*
 * Implements calibre-customize.exe. Parse reads the arguments into exactly one Action and, for -a
 * or -r, its value. Run carries that action out against a PluginStore rooted at
 * PluginStore::DefaultRoot and prints the result to standard output. Usage problems surface as
 * ToolkitError with kUsage, thrown from Parse or Run. RunCustomizeCommand hands Run to
 * RunReportingFailures together with the program name and kStoreFailed.
 */
#include "CustomizeCommand.h"

#include <iostream>
#include <string>
#include <string_view>

#include "CommandLineOptions.h"
#include "PluginStore.h"
#include "ToolkitError.h"

namespace toolkit {
namespace {

// Shown in the help text and passed to RunReportingFailures.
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

enum class Action { kNone, kAdd, kList, kRemove, kHelp };

// The command line as getopt_long reads it: "-a VALUE", "--add-plugin VALUE" and
// "--add-plugin=VALUE" (and likewise for -r), "-l", "-h". Exactly one action.
Action Parse(int argc, char** argv, std::string& value) {
    // The table ends in the zero row that CommandLineOptions walks to. 'a' and 'r' take a value
    // here, matching the colons in "a:lr:h".
    static const option kOptions[] = {
        {"add-plugin", required_argument, nullptr, 'a'},
        {"list-plugins", no_argument, nullptr, 'l'},
        {"remove-plugin", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLineOptions options(argc, argv, "a:lr:h", kOptions);
    Action action = Action::kNone;
    // A second action of any kind throws, so both "-l -h" and "-a X -a Y" fail as usage errors.
    const auto choose = [&](Action chosen) {
        if (action != Action::kNone)
            throw ToolkitError(ToolkitStatus::kUsage, "give one of -a, -l, -r or --help");
        action = chosen;
    };
    // Next gives back 0 once every argument is read, which ends the loop.
    while (const int option = options.Next()) {
        switch (option) {
            case 'a':
            case 'r':
                // -a and -r share one value. This is safe only because choose allows a single
                // action.
                value = options.Value();
                choose(option == 'a' ? Action::kAdd : Action::kRemove);
                break;
            case 'l':
                choose(Action::kList);
                break;
            case 'h':
                choose(Action::kHelp);
                break;
            // Current is the option as typed, so the message reads, for example, "--add-plugin
            // needs a value".
            case CommandLineOptions::kMissingValue:
                throw ToolkitError(ToolkitStatus::kUsage, options.Current() + " needs a value");
            // Covers kUnknown. That includes stray operands, "--", clusters such as "-lh", glued
            // values and abbreviated long names.
            default:
                throw ToolkitError(ToolkitStatus::kUsage,
                                   "unknown argument \"" + options.Current() + "\"");
        }
    }
    return action;
}

int Run(int argc, char** argv) {
    std::string value;
    const Action action = Parse(argc, argv, value);

    switch (action) {
        // Reached when no arguments were given at all.
        case Action::kNone:
            throw ToolkitError(ToolkitStatus::kUsage, "nothing to do");
        case Action::kHelp:
            PrintHelp(std::cout);
            return ExitCode(ToolkitStatus::kOk);
        case Action::kAdd: {
            // "--add-plugin=" and -a "" both reach here with an empty value.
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
            // Remove gives back false when no plug-in of that name was found, which becomes
            // kNotInstalled.
            if (!store.Remove(value))
                throw ToolkitError(ToolkitStatus::kNotInstalled,
                                   "no plug-in named \"" + value + "\" is installed");
            std::cout << "Plug-in " << value << " removed\n";
            return ExitCode(ToolkitStatus::kOk);
        }
    }
    // Every listed case returns or throws, so this is reached only for an Action value outside
    // them.
    return ExitCode(ToolkitStatus::kUsage);
}

}  // namespace

int RunCustomizeCommand(int argc, char** argv) {
    return RunReportingFailures(kProgram, Run, argc, argv, ToolkitStatus::kStoreFailed);
}

}  // namespace toolkit
