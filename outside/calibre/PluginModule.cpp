/*
 * Checks that a file is a shared object this process could map, then loads it and binds its three
 * exported entry points. SharedObjectProblem compares the start of the file's ELF header with that
 * of the running executable, so the comparison follows whatever the toolkit itself was built for.
 * The constructor runs that check before dlopen, because loading runs the module's initialisers.
 * Afterwards Abi, Name, Verify and Run call through the function pointers it resolved from the
 * handle kept in handle_.
 */
#include "PluginModule.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "FileTools.h"
#include "ToolkitError.h"
#include "foliobind_plugin.h"

namespace toolkit {
namespace {

// e_ident, e_type and e_machine: the part of the ELF header that tells whether
// this process can map the file at all.
constexpr size_t kElfPrefix = EI_NIDENT + 4;

// Reads exactly kElfPrefix bytes (16 + 4 = 20), retrying after EINTR and after short reads. A file
// shorter than that, or one that cannot be opened, gives false.
bool ReadPrefix(const char* path, unsigned char* out) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    size_t got = 0;
    while (got < kElfPrefix) {
        const ssize_t n = ::read(fd.Get(), out + got, kElfPrefix - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reads a 16-bit field in this machine's byte order. That reading is right for the file only once
// its EI_DATA has been found equal to the running executable's.
std::uint16_t HalfAt(const unsigned char* header, size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, header + offset, sizeof value);
    return value;
}

// Any earlier dlerror text is cleared first. A null address is then reported as a missing export,
// naming the module's path and the symbol.
template <typename Fn>
Fn Resolve(void* handle, const char* symbol, const std::string& path) {
    ::dlerror();
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr)
        throw ToolkitError(ToolkitStatus::kBadModule,
                           "plug-in module " + path + " does not export " + symbol);
    return reinterpret_cast<Fn>(address);
}

}  // namespace

std::string SharedObjectProblem(const std::string& path) {
    struct stat st;
    // stat follows links, so a symbolic link to a regular file passes this check.
    if (::stat(path.c_str(), &st) != 0) return WithErrno("cannot read it", errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    unsigned char header[kElfPrefix];
    if (!ReadPrefix(path.c_str(), header) || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return "not an ELF shared object";
    // Compare with our own executable rather than a list of machines: the module
    // must match whatever this toolkit was built for.
    unsigned char self[kElfPrefix];
    // If the running executable cannot be read, the remaining comparisons are skipped and no
    // problem is reported, which leaves the decision to dlopen.
    if (!ReadPrefix("/proc/self/exe", self)) return {};
    if (header[EI_CLASS] != self[EI_CLASS]) return "built for another word size";
    if (header[EI_DATA] != self[EI_DATA]) return "built for another byte order";
    // e_type sits right after e_ident at offset 16 and e_machine at offset 18. Both are read only
    // after class and byte order have matched.
    if (HalfAt(header, EI_NIDENT) != ET_DYN) return "an ELF file but not a shared object";
    if (HalfAt(header, EI_NIDENT + 2) != HalfAt(self, EI_NIDENT + 2))
        return "built for another processor";
    return {};
}

PluginModule::PluginModule(const std::string& path) : path_(path) {
    if (const std::string problem = SharedObjectProblem(path); !problem.empty())
        throw ToolkitError(ToolkitStatus::kBadModule, "plug-in module " + path + ": " + problem);
    // RTLD_NOW resolves every undefined symbol at load time, so a module with an unmet dependency
    // fails here rather than partway through Run. RTLD_LOCAL keeps its symbols from serving
    // libraries loaded later.
    handle_.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_) {
        const char* why = ::dlerror();
        throw ToolkitError(ToolkitStatus::kBadModule,
                           "plug-in module " + path +
                               " does not load: " + (why != nullptr ? why : "unknown reason"));
    }
    // All three exports must exist, and the first missing one throws. handle_ is already a member
    // by then, so it is destroyed as the partly built object unwinds.
    abi_ = Resolve<int (*)()>(handle_.get(), "foliobind_plugin_abi", path_);
    name_ = Resolve<const char* (*)()>(handle_.get(), "foliobind_plugin_name", path_);
    run_ = Resolve<int (*)(int, char**)>(handle_.get(), "foliobind_plugin_run", path_);
}

int PluginModule::Abi() const { return abi_(); }

std::string PluginModule::Name() const {
    const char* name = name_();
    // A null name becomes an empty text, which never equals a valid plug-in name in Verify.
    return name != nullptr ? name : "";
}

// The abi is checked before the name, so an abi mismatch is the error reported even when the name
// differs too.
void PluginModule::Verify(std::string_view expectedName) const {
    const int abi = Abi();
    if (abi != FOLIOBIND_PLUGIN_ABI)
        throw ToolkitError(ToolkitStatus::kBadModule,
                           "plug-in module " + path_ + " reports abi " + std::to_string(abi) +
                               ", this toolkit runs abi " + std::to_string(FOLIOBIND_PLUGIN_ABI));
    const std::string name = Name();
    if (name != expectedName)
        throw ToolkitError(ToolkitStatus::kBadModule,
                           "plug-in module " + path_ + " reports the name \"" + name +
                               "\", its manifest says \"" + std::string(expectedName) + "\"");
}

// The plug-in's status comes back unchanged, with no range check here.
int PluginModule::Run(int argc, char** argv) const { return run_(argc, argv); }

}  // namespace toolkit
