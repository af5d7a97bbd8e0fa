// The built module as the toolkit loads it: three C entry points and no
// other exported symbol, usable without anything else loaded first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foliobind_plugin.h"

namespace {

// Loads the module from the path the build supplies. `RTLD_NOW` resolves every symbol at load, so
// an unresolved dependency fails here. `RTLD_LOCAL` keeps its symbols out of the global scope, so
// the module must stand alone.
struct Module {
    void* handle = dlopen(EPUBMERGE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Module() {
        if (handle) dlclose(handle);
    }
};

TEST(PluginModule, ExportsTheContractAndNothingElse) {
    Module module;
    ASSERT_TRUE(module.handle) << dlerror();
    auto abi = reinterpret_cast<int (*)()>(dlsym(module.handle, "foliobind_plugin_abi"));
    auto name = reinterpret_cast<const char* (*)()>(dlsym(module.handle, "foliobind_plugin_name"));
    auto run = reinterpret_cast<int (*)(int, char**)>(dlsym(module.handle, "foliobind_plugin_run"));
    ASSERT_TRUE(abi && name && run);
    EXPECT_EQ(abi(), FOLIOBIND_PLUGIN_ABI);
    EXPECT_STREQ(name(), "EpubMerge");
    // Engine internals stay hidden, so two plug-ins can never clash.
    EXPECT_EQ(dlsym(module.handle, "_ZN9epubmerge10RunCommandEiPPcRSoS2_"), nullptr);

    // `nm -D --defined-only` lists only the symbols the module defines in its dynamic table, and
    // awk keeps their names. The listing must be exactly the three entry points.
    const std::string command =
        "nm -D --defined-only '" EPUBMERGE_MODULE_PATH "' | awk '{print $3}'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string symbols;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe.get())) symbols += buf;
    EXPECT_EQ(symbols, "foliobind_plugin_abi\nfoliobind_plugin_name\nfoliobind_plugin_run\n");
}

TEST(PluginModule, RunGivesBackTheCommandsStatus) {
    Module module;
    ASSERT_TRUE(module.handle) << dlerror();
    auto run = reinterpret_cast<int (*)(int, char**)>(dlsym(module.handle, "foliobind_plugin_run"));
    ASSERT_TRUE(run);
    // Writable arrays, because the entry point takes `char**`. Each argument list ends in a null
    // pointer, as argv does.
    char name[] = "EpubMerge", help[] = "--help", bogus[] = "--bogus";
    char* helpArgs[] = {name, help, nullptr};
    char* bogusArgs[] = {name, bogus, nullptr};
    EXPECT_EQ(run(2, helpArgs), 0);
    // An unknown option gives status 2, against 0 for help.
    EXPECT_EQ(run(2, bogusArgs), 2);
}

}  // namespace
