#pragma once

#include <stdexcept>
#include <string>

namespace toolkit {

// Exit statuses of the toolkit's own failures, kept in one place. A plug-in's
// status passes through calibre-debug.exe unchanged, so a caller can tell these
// apart from a plug-in's only by the message on standard error.
enum class ToolkitStatus : int {
    kOk = 0,
    kPluginStatusOutOfRange = 1,  // a plug-in gave back a status no process can exit with
    kUsage = 2,                   // the command line cannot be understood
    kBadArchive = 3,              // the plug-in archive is unreadable, unsafe or not one of ours
    kBadModule = 4,               // the module does not load or does not keep the contract
    kNotInstalled = 5,            // no plug-in of that name is recorded
    kStoreFailed = 6,             // the plug-in record could not be read or written
};

// Gives back the status as a process exit code.
inline int ExitCode(ToolkitStatus status) { return static_cast<int>(status); }

// Gives back a few words naming the kind of failure, for messages.
const char* StatusText(ToolkitStatus status);

// The one failure type of the toolkit: the status the program exits with and a
// message that names the file or plug-in concerned.
class ToolkitError : public std::runtime_error {
  public:
    ToolkitError(ToolkitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}

    ToolkitStatus Status() const { return status_; }

  private:
    ToolkitStatus status_;
};

// Runs a program's command and gives back its exit code: a ToolkitError is
// printed after the program's name (with a pointer to --help for usage errors)
// and exits with its status; any other exception exits with otherFailure.
int RunReportingFailures(const char* program, int (*run)(int, char**), int argc, char** argv,
                         ToolkitStatus otherFailure);

// Gives back "text: " followed by strerror(errnum).
std::string WithErrno(const std::string& text, int errnum);

}  // namespace toolkit
