#pragma once

// Helpers shared by the callback-module and wrapper tests: the scripted
// stand-in library and the places of the real and stand-in libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QString>
#include <functional>

#include "FileSystem.h"
#include "ScriptedLibrary.h"

inline QString FakeFolder(const char* name) {
    return QStringLiteral(VBUZIP_FAKE_ROOT "/") + QLatin1String(name);
}
inline QString RealLibraryFolder() { return QStringLiteral(VBUZIP_REAL_FOLDER); }

// One call as the stand-in library received it.
struct LibraryCall {
    int32_t includeCount;
    const UnzipNameList* includes;
    int32_t excludeCount;
    const UnzipNameList* excludes;
    const UnzipOptions* options;
    const UnzipCallbacks* callbacks;
};

// Makes the program folder the stand-in's and plays the library's side of each
// call with `play`; restores the program folder when done.
class ScriptedLibrary {
public:
    ScriptedLibrary() {
        fs_util::SetProgramFolderOverride(FakeFolder("scripted"));
        const QByteArray path = (FakeFolder("scripted") + "/libvbuzip10.so").toLocal8Bit();
        handle_ = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << ::dlerror();
        if (!handle_) return;
        set_ = reinterpret_cast<decltype(set_)>(::dlsym(handle_, "ScriptedLibrary_Set"));
        calls_ = reinterpret_cast<decltype(calls_)>(::dlsym(handle_, "ScriptedLibrary_Calls"));
    }
    ~ScriptedLibrary() {
        if (set_) set_(nullptr, nullptr);
        if (handle_) ::dlclose(handle_);
        fs_util::SetProgramFolderOverride(QString());
    }
    ScriptedLibrary(const ScriptedLibrary&) = delete;
    ScriptedLibrary& operator=(const ScriptedLibrary&) = delete;

    void Play(std::function<int32_t(const LibraryCall&)> play) {
        play_ = std::move(play);
        if (set_) set_(&ScriptedLibrary::Trampoline, this);
    }
    int Calls() const { return calls_ ? calls_() : -1; }

private:
    static int32_t Trampoline(void* context, int32_t includeCount, const UnzipNameList* includes,
                              int32_t excludeCount, const UnzipNameList* excludes,
                              const UnzipOptions* options, const UnzipCallbacks* callbacks) {
        auto* self = static_cast<ScriptedLibrary*>(context);
        return self->play_(
            LibraryCall{includeCount, includes, excludeCount, excludes, options, callbacks});
    }

    void* handle_ = nullptr;
    void (*set_)(ScriptedUnzip, void*) = nullptr;
    int (*calls_)() = nullptr;
    std::function<int32_t(const LibraryCall&)> play_;
};
