#pragma once

#include <sys/types.h>

#include <string>

#include "Handles.h"

namespace epubmerge {

// The file a joined book is written to before it takes the target's place.
// Where the file system allows, it is an unnamed file (O_TMPFILE) that is
// given a name only at the end, so that even a killed join leaves nothing
// behind; elsewhere a hidden file beside the target, removed when the join
// fails or is stopped by SIGTERM, SIGINT or SIGHUP.
//
// Only a regular file (or nothing) is ever replaced. A symbolic link given as
// the target is itself replaced by the book: what it points to is not touched.
// A replaced book keeps its permissions, and its owner and group where the
// runner may give them.
class OutputFile {
  public:
    enum class Kind {
        Unnamed,  // unnamed where the file system allows, else hidden
        Hidden,   // always a hidden file beside the target
    };
    // Checks the target and creates the file in its folder; throws MergeError
    // (OutputFailed) naming the target.
    explicit OutputFile(std::string target, Kind kind = Kind::Unnamed);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Gives back the file's descriptor, owned by the file.
    int Fd() const { return fd_.Get(); }
    // Gives back the path the book goes to.
    const std::string& Target() const { return target_; }
    // Gives back true when the file has no name until Commit().
    bool Unnamed() const { return unnamed_; }

    // Flushes the file to disk and moves it into the target's place; throws
    // MergeError (OutputFailed). `check`, when given, runs on the finished
    // file just before it is named (a last look at what is about to replace
    // the target) and throws to stop it.
    template <typename Check>
    void Commit(Check&& check) {
        Flush();
        check(fd_.Get());
        Publish();
    }
    void Commit() {
        Flush();
        Publish();
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const;
    void CheckTarget() const;
    bool OpenUnnamed();
    void OpenHidden();
    void Flush();
    void Publish();

    std::string target_;
    std::string folder_;
    std::string base_;
    std::string hidden_;  // the hidden file's path while it has one
    UniqueFd fd_;
    bool unnamed_ = false;
    bool committed_ = false;
    bool guarded_ = false;  // holds the signal guard's one slot
    // The target as it was found, so the book can take its place in kind.
    bool targetExisted_ = false;
    mode_t targetMode_ = 0;
    uid_t targetOwner_ = 0;
    gid_t targetGroup_ = 0;
};

}  // namespace epubmerge
