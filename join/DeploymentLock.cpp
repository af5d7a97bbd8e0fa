#include "DeploymentLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QFile>
#include <chrono>
#include <cstring>
#include <thread>

#include "AppError.h"
#include "Shell32.h"

namespace {

QString Quote(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

[[noreturn]] void FailWith(const QString& path, int error) {
    throw AppError(AppError::kPathAccess,
                   QStringLiteral("The lock file ") + Quote(path) +
                       QStringLiteral(" cannot be used (") +
                       QString::fromLocal8Bit(std::strerror(error)) +
                       QStringLiteral("). Remove it, or set TEMP to a folder of your own."));
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

DeploymentLock::DeploymentLock(QString path) : path_(std::move(path)) {}

bool DeploymentLock::TryTake() {
    if (held_) return true;
    const QByteArray native = QFile::encodeName(path_);
    for (;;) {
        if (!fd_.IsOpen()) {
            // Never through a link, and never stuck opening something that is
            // not a file (a FIFO put in its place).
            constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
            fd_.Reset(::open(native.constData(), kFlags));
            if (!fd_.IsOpen() && errno == ENOENT) {
                fd_.Reset(::open(native.constData(), kFlags | O_CREAT | O_EXCL, 0600));
                // Readable by others, so a user who shares this TEMP can wait on it.
                if (fd_.IsOpen()) ::fchmod(fd_.Get(), 0644);
                if (!fd_.IsOpen() && errno == EEXIST) continue;
            }
            if (!fd_.IsOpen()) FailWith(path_, errno);
            struct stat st;
            if (::fstat(fd_.Get(), &st) != 0) FailWith(path_, errno);
            if (!S_ISREG(st.st_mode)) {
                fd_.Reset();
                FailWith(path_, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
            }
        }
        if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return false;
            const int error = errno;
            fd_.Reset();
            FailWith(path_, error);
        }
        // Locked; but the run before may have removed this file as it let go.
        struct stat held;
        struct stat named;
        if (::fstat(fd_.Get(), &held) == 0 && ::lstat(native.constData(), &named) == 0 &&
            SameFile(held, named)) {
            held_ = true;
            return true;
        }
        fd_.Reset();
    }
}

void DeploymentLock::Take(ProgressBar* bar, const QString& caption, std::int32_t startValue,
                          std::int32_t itemCount) {
    // The first run takes it at once and shows nothing.
    if (TryTake()) return;
    shell32::WaitInPasses([this] { return TryTake(); },
                          [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); },
                          bar, caption, startValue, itemCount);
}

void DeploymentLock::Release() {
    if (!held_) {
        fd_.Reset();
        return;
    }
    struct stat held;
    struct stat named;
    const QByteArray native = QFile::encodeName(path_);
    if (::fstat(fd_.Get(), &held) == 0 && ::lstat(native.constData(), &named) == 0 &&
        SameFile(held, named))
        ::unlink(native.constData());  // quietly: another user's file in a shared T stays
    fd_.Reset();                       // closing lets go of the lock
    held_ = false;
}
