/*
 * Implements calibre-debug.exe. Parse accepts --help or --run-plugin NAME as the first option and
 * keeps every later argument, untouched, for the plug-in. Run finds the plug-in's record in a
 * PluginStore while holding the store's Lock, loads and verifies its module, and releases the
 * lock. It then runs the module with an argv whose first entry is NAME. The plug-in's status
 * becomes the exit status when it fits in 0 to 255; failures go through RunReportingFailures with
 * kBadModule.
 */
#include "DebugCommand.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLineOptions.h"
#include "PluginModule.h"
#include "PluginStore.h"
#include "ToolkitError.h"

namespace toolkit {
namespace {

constexpr const char* kProgram = "calibre-debug.exe";

void PrintHelp(std::ostream& out) {
    out << "Usage: " << kProgram << " --run-plugin NAME [--] [ARGUMENT]...\n"
        << "Runs the installed plug-in NAME of the Foliobind converter toolkit with the\n"
        << "ARGUMENTs and exits with the plug-in's status.\n\n"
        << "  -r, --run-plugin NAME   the plug-in to run; every argument after NAME (after\n"
        << "                          a first \"--\", when one follows NAME) goes to the plug-in\n"
        << "  -h, --help              show this help\n\n"
        << "Plug-ins are installed with calibre-customize.exe -a ARCHIVE. Run\n"
        << "'" << kProgram << " --run-plugin NAME -- --help' for a plug-in's own help.\n";
}

// When help is set, name and arguments stay empty and unused.
struct Invocation {
    bool help = false;
    std::string name;
    std::vector<std::string> arguments;
};

// The command line as getopt_long reads it: "--help" or "-h", or "--run-plugin NAME",
// "--run-plugin=NAME" or "-r NAME" first; every argument after NAME belongs to the
// plug-in, less one "--" right after NAME.
Invocation Parse(int argc, char** argv) {
    static const option kOptions[] = {
        {"run-plugin", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLineOptions options(argc, argv, "r:h", kOptions);
    Invocation call;
    // Next is called only once. Whatever follows NAME never reaches getopt, so "-r x -h" hands
    // "-h" to the plug-in. A first "-h" wins whatever follows it, and 0 means there were no
    // arguments.
    switch (options.Next()) {
        case 0:
            throw ToolkitError(ToolkitStatus::kUsage, "no --run-plugin NAME given");
        case 'h':
            call.help = true;
            return call;
        case 'r':
            break;
        case CommandLineOptions::kMissingValue:
            throw ToolkitError(ToolkitStatus::kUsage, options.Current() + " needs a name");
        default:
            throw ToolkitError(ToolkitStatus::kUsage,
                               "unknown argument \"" + options.Current() + "\"");
    }
    // Read right after the single Next, while optarg still holds NAME.
    call.name = options.Value();
    // Only the first "--" separates; any later one belongs to the plug-in.
    int rest = options.Rest();
    if (rest < argc && std::string_view(argv[rest]) == "--") ++rest;
    for (int j = rest; j < argc; ++j) call.arguments.emplace_back(argv[j]);
    // "--run-plugin=" gives an empty name, which is checked here after the arguments are
    // collected.
    if (call.name.empty()) throw ToolkitError(ToolkitStatus::kUsage, "empty plug-in name");
    return call;
}

int Run(int argc, char** argv) {
    const Invocation call = Parse(argc, argv);
    if (call.help) {
        PrintHelp(std::cout);
        return ExitCode(ToolkitStatus::kOk);
    }

    PluginStore store(PluginStore::DefaultRoot());
    std::unique_ptr<PluginModule> module;
    {
        // The lock covers only Find, loading and Verify. The plug-in itself runs after the block
        // ends.
        PluginStore::Lock lock(store, false);
        const std::optional<PluginRecord> record = store.Find(call.name);
        if (!record)
            throw ToolkitError(ToolkitStatus::kNotInstalled,
                               "no plug-in named \"" + call.name + "\" is installed in " +
                                   store.PluginsFolder() +
                                   "; install it with calibre-customize.exe -a ARCHIVE");
        // Held by the unique_ptr outside the block, so the module stays loaded after the lock is
        // released.
        module = std::make_unique<PluginModule>(store.ModulePath(*record));
        module->Verify(record->name);
    }

    // storage owns the strings, and pluginArgv points into their buffers. storage must not change
    // after the pointers are taken. argv[0] is the plug-in name, and the list ends in a null
    // pointer as main's argv does.
    std::vector<std::string> storage;
    storage.push_back(call.name);
    storage.insert(storage.end(), call.arguments.begin(), call.arguments.end());
    std::vector<char*> pluginArgv;
    for (std::string& s : storage) pluginArgv.push_back(s.data());
    pluginArgv.push_back(nullptr);

    // Flushed first, so this program's buffered output comes before anything the plug-in writes.
    std::cout.flush();
    const int status = module->Run(static_cast<int>(storage.size()), pluginArgv.data());
    // Flushes every C stdio stream the plug-in may have left buffered.
    std::fflush(nullptr);
    // The process exit status keeps only the low byte. -1 would read as 255 and 256 as 0.
    if (status < 0 || status > 255) {
        // An exit status is one byte: 256 would read as success.
        std::cerr << kProgram << ": plug-in " << call.name << " gave back status " << status
                  << ", which no process can exit with\n";
        return ExitCode(ToolkitStatus::kPluginStatusOutOfRange);
    }
    return status;
}

}  // namespace

int RunDebugCommand(int argc, char** argv) {
    // The contract forbids exceptions from a plug-in; say so rather than abort.
    return RunReportingFailures(kProgram, Run, argc, argv, ToolkitStatus::kBadModule);
}

}  // namespace toolkit
