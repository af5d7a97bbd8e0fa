// A plug-in module for the toolkit's tests. It writes its flavour and every
// argument it got, each followed by a NUL byte, to the file named by
// TOOLKIT_PROBE_RECORD, and gives back the status in TOOLKIT_PROBE_STATUS.
// Built in several variants to break the contract one way at a time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foliobind_plugin.h"

#ifndef PROBE_NAME
#define PROBE_NAME "Probe"
#endif
#ifndef PROBE_ABI
#define PROBE_ABI FOLIOBIND_PLUGIN_ABI
#endif

#ifdef PROBE_UNRESOLVED
// Defined nowhere: loading with every symbol bound at once must fail.
extern "C" int toolkit_probe_symbol_defined_nowhere(void);
#endif

extern "C" int foliobind_plugin_abi(void) { return PROBE_ABI; }

extern "C" const char* foliobind_plugin_name(void) { return PROBE_NAME; }

#ifndef PROBE_WITHOUT_RUN
extern "C" int foliobind_plugin_run(int argc, char** argv) {
#ifdef PROBE_UNRESOLVED
    if (argc < 0) return toolkit_probe_symbol_defined_nowhere();
#endif
    if (const char* path = std::getenv("TOOLKIT_PROBE_RECORD")) {
        std::FILE* out = std::fopen(path, "wb");
        if (out == nullptr) return 120;
        std::fwrite(PROBE_FLAVOUR, 1, std::strlen(PROBE_FLAVOUR) + 1, out);
        for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
        if (std::fclose(out) != 0) return 121;
    }
    const char* status = std::getenv("TOOLKIT_PROBE_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
#endif
