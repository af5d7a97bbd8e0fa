/*
 * Runs a test body in a forked child whose root folder is a given folder, and carries the body's
 * text back over a pipe. The child enters its own user namespace when not already root, then
 * changes root and working folder; a failing set-up step writes its error text and exits with
 * kSetUpFailed. The parent drains the pipe before waiting, then sorts the outcome by the child's
 * exit status.
 */
#include "PrivateRoot.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Exit code kept for set-up failures, which the parent turns into a reason instead of a result.
constexpr int kSetUpFailed = 2;

void WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= n;
    }
}

[[noreturn]] void Child(int out, const QByteArray& root, const std::function<QString()>& body) {
    const auto fail = [&](const char* step) {
        WriteAll(out, QByteArray(step) + ": " + std::strerror(errno));
        ::_exit(kSetUpFailed);
    };
    if (::geteuid() != 0 && ::unshare(CLONE_NEWUSER) != 0) fail("unshare(CLONE_NEWUSER)");
    if (::chroot(root.constData()) != 0) fail("chroot");
    // Without this the working folder would still lie outside the new root.
    if (::chdir("/") != 0) fail("chdir");
    WriteAll(out, body().toUtf8());
    ::_exit(0);
}

}  // namespace

std::optional<QString> RunWithRootAt(const QString& folder, const std::function<QString()>& body,
                                     QString& why) {
    int fds[2];
    if (::pipe(fds) != 0) {
        why = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const QByteArray root = QFile::encodeName(folder);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Child(fds[1], root, body);
    }
    ::close(fds[1]);
    QByteArray said;
    char buffer[4096];
    // Reading to end of file before waitpid keeps a child whose output outgrows the pipe's buffer
    // from blocking on write; end of file only comes because the parent closed its own write end
    // above.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, n);
    }
    ::close(fds[0]);
    if (pid < 0) {
        why = QStringLiteral("fork failed");
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Any other ending falls through with the raw wait status, e.g. 256 for exit code 1 or 6 for a
    // child killed by signal 6.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return QString::fromUtf8(said);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSetUpFailed) {
        why = QString::fromUtf8(said);
        return std::nullopt;
    }
    // The body itself went wrong: that is the test's failure, never a reason to skip.
    return QStringLiteral("the scan's process ended with status %1").arg(status);
}
