#include "Shell32.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <thread>
#include <vector>

#include "Events.h"
#include "ProgramHandles.h"
#include "ProgressBar.h"

extern char** environ;

namespace shell32 {
namespace {

constexpr int kPassPauseMs = 100;
constexpr int kPassesBeforeMessage = 50;
constexpr int kPassesPerStep = 150;
// Enough to hold a long last line; older output is of no use to anyone.
constexpr qsizetype kErrorTailBytes = 16 * 1024;

std::function<void()>& PassPauseOverride() {
    static std::function<void()> pause;
    return pause;
}

// Reads the child's standard error as it comes, never waiting for it, and
// keeps only its tail: the converter's reason for failing is its last line.
class ErrorPipe {
  public:
    explicit ErrorPipe(handles::UniqueFd readEnd) : fd_(std::move(readEnd)) {}

    // Reads whatever is there now; closes the pipe at end of file.
    void DrainAvailable() {
        char buffer[4096];
        while (fd_.IsOpen()) {
            const ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
            if (n > 0) {
                Append(buffer, n);
            } else if (n == 0) {
                fd_.Reset();
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK) fd_.Reset();
                return;
            }
        }
    }

    // Waits the given time, reading the pipe whenever the child writes, so a
    // chatty child never stalls on a full pipe.
    void DrainFor(std::chrono::milliseconds span) {
        DrainAvailable();
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + span;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return;
            if (!fd_.IsOpen()) {
                std::this_thread::sleep_for(left);
                return;
            }
            pollfd p{fd_.Get(), POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0)
                DrainAvailable();
            else if (r < 0 && errno != EINTR)
                fd_.Reset();
        }
    }

    QString LastLine() const {
        const QList<QByteArray> lines = tail_.split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString line = QString::fromUtf8(*it).trimmed();
            if (!line.isEmpty()) return line;
        }
        return QString();
    }

  private:
    void Append(const char* data, ssize_t n) {
        tail_.append(data, n);
        if (tail_.size() > kErrorTailBytes) tail_.remove(0, tail_.size() - kErrorTailBytes);
    }

    handles::UniqueFd fd_;
    QByteArray tail_;
};

struct Started {
    pid_t pid = -1;
    int error = 0;
    handles::UniqueFd errorReadEnd;
};

// Starts the program with its arguments: standard input and output on the null
// device, standard error into a pipe that the runner reads.
Started StartProcess(const QStringList& arguments) {
    Started result;
    if (arguments.isEmpty()) {
        result.error = ENOENT;
        return result;
    }
    std::vector<QByteArray> encoded;
    encoded.reserve(arguments.size());
    for (const QString& a : arguments) encoded.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : encoded) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        result.error = errno;
        return result;
    }
    handles::UniqueFd readEnd(pipeFds[0]);
    handles::UniqueFd writeEnd(pipeFds[1]);
    // The child's end must block normally: a converter need not expect EAGAIN.
    ::fcntl(writeEnd.Get(), F_SETFL, ::fcntl(writeEnd.Get(), F_GETFL) & ~O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);

    // The child starts with default signal handling whatever the window's
    // toolkit changed in this process.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.pid = pid;
    result.errorReadEnd = std::move(readEnd);
    return result;
}

// One look at the child without waiting. False once it has ended; the exit
// status is then in *exitCode. A child that cannot be looked at counts as
// ended with the status left as it was, so the wait can never hang on it.
bool StillRunning(pid_t pid, std::int32_t* exitCode) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0) return true;
        if (r == pid) {
            if (WIFEXITED(status))
                *exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                *exitCode = 128 + WTERMSIG(status);
            return false;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

QString WaitText(const QString& caption, std::int32_t shown) {
    QString text = caption;
    if (!caption.isEmpty()) text += QLatin1String(", ");
    return text + QLatin1String("Please wait.. ") + QString::number(shown);
}

}  // namespace

int EffectiveWindowStyle(std::optional<int> windowStyle) {
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6) return 6;
    return *windowStyle;
}

double RoundHalfEven(double value) {
    // std::nearbyint follows the current rounding mode, which may have been changed.
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff < 0.5) return lower;
    if (diff > 0.5) return lower + 1;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

Advance AdvanceFor(std::int32_t startValue, std::int32_t itemCount) {
    // The join never passes fewer than one item; a count of 0 would divide by zero.
    const double items = itemCount < 1 ? 1.0 : static_cast<double>(itemCount);
    const double step = RoundHalfEven(100.0 / items / 10.0);
    const double ceiling = RoundHalfEven(static_cast<double>(startValue) + 100.0 / items - step);
    return {static_cast<std::int32_t>(step), static_cast<std::int32_t>(ceiling)};
}

void SetPassPauseForTesting(std::function<void()> pause) { PassPauseOverride() = std::move(pause); }

std::int32_t WholeNumber(double value) {
    if (!std::isfinite(value)) return 0;
    const double r = RoundHalfEven(value);
    return static_cast<std::int32_t>(std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

void WaitInPasses(const std::function<bool()>& ended,
                  const std::function<void(std::chrono::milliseconds)>& spend,
                  ProgressBar* progressIndicator, const QString& caption, std::int32_t startValue,
                  std::int32_t itemCount) {
    QPointer<ProgressBar> bar(progressIndicator);
    const bool withBar = progressIndicator != nullptr;
    std::int32_t passes = 0;
    bool done = false;
    do {
        done = ended();
        DoEvents();
        if (PassPauseOverride()) {
            PassPauseOverride()();
            spend(std::chrono::milliseconds(0));
        } else {
            spend(std::chrono::milliseconds(kPassPauseMs));
        }
        if (withBar) {
            DoEvents();
            ++passes;
            if (passes >= kPassesBeforeMessage) {
                DoEvents();
                const std::int32_t waited = passes - kPassesBeforeMessage;
                if (bar) bar->SetText(WaitText(caption, waited));
                if (waited % kPassesPerStep == 0) {
                    const Advance a = AdvanceFor(startValue, itemCount);
                    const double v = static_cast<double>(waited) / kPassesPerStep * a.step +
                                     static_cast<double>(startValue);
                    if (bar) bar->SetValue(v >= a.ceiling ? a.ceiling : v);
                }
                DoEvents();
            }
            DoEvents();
        }
        DoEvents();
    } while (!done);
    if (withBar && bar)
        bar->SetText(caption.isEmpty() ? QString::fromLatin1(kRestingText) : caption);
}

std::int32_t RunAndWait(const QString& commandLine, std::optional<int> windowStyle,
                        ProgressBar* progressIndicator, const QString& caption,
                        std::int32_t startValue, std::int32_t itemCount, QString* lastErrorLine) {
    (void)EffectiveWindowStyle(windowStyle);  // no window to show or hide here
    if (lastErrorLine) lastErrorLine->clear();

    Started started = StartProcess(QProcess::splitCommand(commandLine));
    if (started.pid < 0) return started.error + kStartFailureBase;

    ErrorPipe errors(std::move(started.errorReadEnd));
    std::int32_t exitCode = 0;
    // The exit status is read at the start of a pass, so there is always one.
    WaitInPasses([&] { return !StillRunning(started.pid, &exitCode); },
                 [&](std::chrono::milliseconds span) { errors.DrainFor(span); }, progressIndicator,
                 caption, startValue, itemCount);
    errors.DrainAvailable();
    if (lastErrorLine) *lastErrorLine = errors.LastLine();
    return exitCode;
}

}  // namespace shell32
