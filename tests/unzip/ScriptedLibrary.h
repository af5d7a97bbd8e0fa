#pragma once

// A stand-in for libvbuzip10.so whose two exports run whatever the test sets,
// so the test can play the library's side of a call: hand the callbacks odd
// lengths, ask for passwords, and look at the records it was given.
#include "vbuzip.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*ScriptedUnzip)(void* context, int32_t includeCount, const UnzipNameList* includes,
                                 int32_t excludeCount, const UnzipNameList* excludes,
                                 const UnzipOptions* options, const UnzipCallbacks* callbacks);

// Makes Wiz_SingleEntryUnzip call `unzip` with `context`; null makes it return 0.
void ScriptedLibrary_Set(ScriptedUnzip unzip, void* context);
// Number of Wiz_SingleEntryUnzip calls so far.
int ScriptedLibrary_Calls(void);

#ifdef __cplusplus
}
#endif
