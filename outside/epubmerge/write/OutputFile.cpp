#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "MergeError.h"
#include "Threads.h"

namespace epubmerge {
namespace {

// One join at a time can have its hidden file removed by a signal handler:
// the handler may only touch what it can reach without locks, so the name
// lives in a fixed buffer, published through a lock-free pointer. A second
// join in the same process goes unguarded (the toolkit's runner joins once per
// process).
//
// The engine's own helper threads block the signals (StartHelperThread), and
// the joining thread blocks them while it changes the name, so in a join the
// handler never runs while the buffer is half written. A thread the engine did
// not start (the toolkit's own) may still take the signal: the pointer is null
// from before the buffer is rewritten until it is whole again, so such a
// handler finds either a whole name or none.
std::atomic<bool> gSlotTaken{false};
char gPendingName[PATH_MAX];
std::atomic<const char*> gPending{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);
struct sigaction gPrevious[3];
bool gInstalled[3];

extern "C" void RemovePendingAndResignal(int signal) {
    const int saved = errno;
    if (const char* pending = gPending.exchange(nullptr)) unlink(pending);
    // The signal then does what it would have done without us (by default,
    // end the process); it stays blocked until this handler returns.
    for (int i = 0; i < 3; ++i)
        if (kCleanupSignals[i] == signal && gInstalled[i]) {
            sigaction(signal, &gPrevious[i], nullptr);
            gInstalled[i] = false;
        }
    raise(signal);
    errno = saved;
}

void Disarm() { gPending.store(nullptr); }

bool TakeSignalGuard() {
    if (gSlotTaken.exchange(true)) return false;
    Disarm();
    struct sigaction action {};
    action.sa_handler = RemovePendingAndResignal;
    sigemptyset(&action.sa_mask);
    for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        gInstalled[i] = false;
        if (sigaction(kCleanupSignals[i], nullptr, &gPrevious[i]) != 0) continue;
        // A runner started to ignore a signal (nohup) keeps ignoring it.
        if (!(gPrevious[i].sa_flags & SA_SIGINFO) && gPrevious[i].sa_handler == SIG_IGN) continue;
        gInstalled[i] = sigaction(kCleanupSignals[i], &action, nullptr) == 0;
    }
    return true;
}

void ReleaseSignalGuard() {
    Disarm();
    for (int i = 0; i < 3; ++i)
        if (gInstalled[i]) {
            sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
            gInstalled[i] = false;
        }
    gSlotTaken = false;
}

void Arm(bool guarded, const std::string& path) {
    if (!guarded || path.size() >= sizeof gPendingName) return;
    Disarm();
    std::memcpy(gPendingName, path.c_str(), path.size() + 1);
    gPending.store(gPendingName);
}

// The process's file creation mask, read where it does not have to be
// changed to be read: umask() sets it for every thread at once, and another
// thread creating a file in between would create it with the wrong mode.
mode_t CreationMask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    // Without /proc (a bare chroot) the mask cannot be read safely; the
    // common one then stands in.
    return 022;
}

std::string RandomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned long long mix = (static_cast<unsigned long long>(getpid()) << 32) ^
                                       counter++ ^ reinterpret_cast<std::uintptr_t>(&counter);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

OutputFile::OutputFile(std::string target, Kind kind) : target_(std::move(target)) {
    const auto slash = target_.rfind('/');
    folder_ = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    base_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (base_.empty()) {
        errno = EISDIR;
        Fail("the output path is a folder");
    }
    CheckTarget();
    guarded_ = TakeSignalGuard();
    try {
        if (kind == Kind::Hidden || !OpenUnnamed()) OpenHidden();
    } catch (...) {
        if (guarded_) ReleaseSignalGuard();
        throw;
    }
}

OutputFile::~OutputFile() {
    fd_.Reset();
    if (!committed_ && !hidden_.empty()) {
        BlockedSignals blocked;
        unlink(hidden_.c_str());
        if (guarded_) Disarm();
    }
    if (guarded_) ReleaseSignalGuard();
}

void OutputFile::Fail(const std::string& what) const {
    throw MergeError(ErrorCode::OutputFailed, "", target_, what + ": " + std::strerror(errno));
}

// A rename replaces whatever has the name; run as root, a join once replaced
// /dev/null with a book. Only a file, a link (itself, not what it points to)
// or nothing may be where the book goes.
void OutputFile::CheckTarget() const {
    struct stat st;
    if (lstat(target_.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        Fail("cannot look at the output path");
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        Fail("the output path is a folder");
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        Fail(
            "the output path is a device, a FIFO or a socket, not a file; only a file is replaced");
    }
}

bool OutputFile::OpenUnnamed() {
    // The file is named at the end through /proc (or, with the right
    // capability, through the descriptor itself); without either it could
    // never be named, so it is not made.
    if (access("/proc/self/fd", X_OK) != 0 && geteuid() != 0) return false;
    fd_.Reset(open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // File systems without O_TMPFILE (EOPNOTSUPP, EISDIR on old kernels) and
    // every other failure fall back to a hidden file, whose error says more.
    if (!fd_) return false;
    unnamed_ = true;
    return true;
}

void OutputFile::OpenHidden() {
    // A hidden name in the same folder: rename() is only atomic within one file system.
    std::string name =
        (folder_ == "/" ? std::string("/") : folder_ + "/") + "." + base_ + ".XXXXXX";
    BlockedSignals blocked;
    fd_.Reset(mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) Fail("cannot create a temporary file in " + folder_);
    hidden_ = name;
    Arm(guarded_, hidden_);
}

void OutputFile::Flush() {
    struct stat st;
    // The target is looked at again: it may have changed while the book was written.
    CheckTarget();
    if (lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The owner first: changing it clears set-user-ID bits. Someone else's
        // file keeps at least its group where the runner belongs to it, and
        // otherwise becomes the runner's, as any file the runner makes.
        const bool owned = fchown(fd_.Get(), st.st_uid, st.st_gid) == 0 ||
                           fchown(fd_.Get(), static_cast<uid_t>(-1), st.st_gid) == 0;
        static_cast<void>(owned);
        if (fchmod(fd_.Get(), st.st_mode & 07777) != 0) Fail("cannot set the book's permissions");
    } else {
        // The temporary file was made private; a new book gets the usual permissions.
        if (fchmod(fd_.Get(), 0666 & ~CreationMask()) != 0)
            Fail("cannot set the book's permissions");
    }
    // On disk before the rename, so a crash cannot leave an empty book in
    // place of the earlier one.
    if (fsync(fd_.Get()) != 0) Fail("cannot write the book");
}

void OutputFile::Publish() {
    if (unnamed_) {
        const std::string prefix =
            (folder_ == "/" ? std::string("/") : folder_ + "/") + "." + base_ + ".";
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.Get());
        BlockedSignals blocked;
        for (int attempt = 0; hidden_.empty(); ++attempt) {
            const std::string name = prefix + RandomSuffix();
            if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                (errno != EEXIST &&
                 linkat(fd_.Get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
                hidden_ = name;
                Arm(guarded_, hidden_);
            } else if (errno != EEXIST || attempt > 16) {
                Fail("cannot give the book a name in " + folder_);
            }
        }
    }
    if (!fd_.Close()) Fail("cannot write the book");
    BlockedSignals blocked;
    if (std::rename(hidden_.c_str(), target_.c_str()) != 0) Fail("cannot move the book into place");
    committed_ = true;
    if (guarded_) Disarm();
}

}  // namespace epubmerge
