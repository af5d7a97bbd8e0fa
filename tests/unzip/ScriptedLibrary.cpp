/*
 * Stands in for the unzip library. Wiz_SingleEntryUnzip counts each call and hands its arguments
 * to whatever function and context a test registered with ScriptedLibrary_Set. UzpVersion2 reports
 * a fixed interface version.
 */
#include "ScriptedLibrary.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
ScriptedUnzip g_unzip = nullptr;
void* g_context = nullptr;
int g_calls = 0;
}  // namespace

EXPORT void ScriptedLibrary_Set(ScriptedUnzip unzip, void* context) {
    g_unzip = unzip;
    g_context = context;
}

EXPORT int ScriptedLibrary_Calls(void) { return g_calls; }

EXPORT int32_t Wiz_SingleEntryUnzip(int32_t includeCount, const UnzipNameList* includes,
                                    int32_t excludeCount, const UnzipNameList* excludes,
                                    const UnzipOptions* options, const UnzipCallbacks* callbacks) {
    // Counted before the null check, so calls made while no script is set still show up in
    // ScriptedLibrary_Calls.
    ++g_calls;
    if (!g_unzip) return 0;
    return g_unzip(g_context, includeCount, includes, excludeCount, excludes, options, callbacks);
}

EXPORT void UzpVersion2(UnzipVersionInfo* info) {
    info->InterfaceVersion[0] = 4;
    info->InterfaceVersion[1] = 5;
    info->InterfaceVersion[2] = 6;
}
