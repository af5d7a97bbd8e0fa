// The module's C face: the three functions of the plug-in contract and
// nothing else. No exception may leave them.
#include <iostream>

#include "EpubMerger.h"
#include "foliobind_plugin.h"

#define EPUBMERGE_EXPORT __attribute__((visibility("default")))

extern "C" {

EPUBMERGE_EXPORT int foliobind_plugin_abi(void) { return FOLIOBIND_PLUGIN_ABI; }

EPUBMERGE_EXPORT const char* foliobind_plugin_name(void) { return "EpubMerge"; }

EPUBMERGE_EXPORT int foliobind_plugin_run(int argc, char** argv) {
    try {
        const int status = epubmerge::RunCommand(argc, argv, std::cout, std::cerr);
        std::cout.flush();
        std::cerr.flush();
        return status;
    } catch (...) {
        std::cerr << "The books cannot be joined: an unexpected internal error occurred.\n";
        return 1;
    }
}
}
