/*
 * Turns statuses and exceptions into text for the user and exit codes for the process.
 * RunReportingFailures calls a program's body and prints any ToolkitError or other std::exception
 * as "program: message" on standard error. It then returns the exit code for the error's status,
 * with otherFailure used for exceptions that carry no status.
 */
#include "ToolkitError.h"

#include <cstring>
#include <iostream>

namespace toolkit {

const char* StatusText(ToolkitStatus status) {
    switch (status) {
        case ToolkitStatus::kOk:
            return "success";
        case ToolkitStatus::kPluginStatusOutOfRange:
            return "plug-in status out of range";
        case ToolkitStatus::kUsage:
            return "usage error";
        case ToolkitStatus::kBadArchive:
            return "bad plug-in archive";
        case ToolkitStatus::kBadModule:
            return "bad plug-in module";
        case ToolkitStatus::kNotInstalled:
            return "plug-in not installed";
        case ToolkitStatus::kStoreFailed:
            return "plug-in record failure";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from a plain
    // integer.
    return "unknown failure";
}

int RunReportingFailures(const char* program, int (*run)(int, char**), int argc, char** argv,
                         ToolkitStatus otherFailure) {
    try {
        return run(argc, argv);
    } catch (const ToolkitError& e) {
        std::cerr << program << ": " << e.what() << "\n";
        // Only usage errors get the pointer to --help.
        if (e.Status() == ToolkitStatus::kUsage) std::cerr << "Try '" << program << " --help'.\n";
        return ExitCode(e.Status());
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return ExitCode(otherFailure);
    }
}

// The text of errnum is appended: in the C locale, ENOENT turns "cannot open x" into "cannot open
// x: No such file or directory".
std::string WithErrno(const std::string& text, int errnum) {
    return text + ": " + std::strerror(errnum);
}

}  // namespace toolkit
