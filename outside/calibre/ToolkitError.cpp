#include "ToolkitError.h"

#include <cstring>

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
    return "unknown failure";
}

std::string WithErrno(const std::string& text, int errnum) {
    return text + ": " + std::strerror(errnum);
}

}  // namespace toolkit
