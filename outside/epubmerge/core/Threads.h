#pragma once

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace epubmerge {

// The signals after which a join removes its hidden output file (OutputFile.cpp).
inline constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Blocks the clean-up signals in this thread for as long as it lives.
class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

  private:
    sigset_t previous_;
};

// Starts one of the engine's helper threads with the clean-up signals blocked
// (a new thread inherits its creator's mask), so that their handler runs on
// the joining thread, which blocks them itself while it changes the name the
// handler removes, never on a helper in the middle of that change.
// Throws std::system_error when no thread can be had.
template <typename Body>
std::thread StartHelperThread(Body&& body) {
    const BlockedSignals blocked;
    return std::thread(std::forward<Body>(body));
}

// The errno that stands for a failure caught on a helper thread, so that it
// is reported as a failed write is: ENOMEM for an allocation, the code of a
// system error, EIO for anything else.
inline int ErrnoOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::system_error& e) {
        const int code = e.code().value();
        return e.code().category() == std::generic_category() ||
                       e.code().category() == std::system_category()
                   ? (code != 0 ? code : EIO)
                   : EIO;
    } catch (...) {
        return EIO;
    }
}

// A few words for a failure caught on a helper thread, for a message.
inline std::string ReasonOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

}  // namespace epubmerge
