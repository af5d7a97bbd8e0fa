/*
 * Test helpers around a child process: a shell command that records its own id and then sleeps, a
 * reader for that id, a kill that leaves the child unreaped, and a counting pass hook.
 */
#include "ChildControl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QFile>
#include <csignal>
#include <thread>

#include "Shell32.h"

namespace child_control {

QString WaitingChildCommand(const QString& pidFile) {
    // $$ is the shell's id and exec keeps it for sleep, so the written id is the sleeping process.
    return QStringLiteral("sh -c \"echo $$ > '%1.tmp'; mv '%1.tmp' '%1'; exec sleep 1000\"")
        .arg(pidFile);
}

int ReadPid(const QString& pidFile) {
    // The child writes the id beside the file and renames it, so the file is
    // either absent or whole.
    while (!QFile::exists(pidFile)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QFile f(pidFile);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().trimmed().toInt();
}

void EndAndAwait(int pid, int signal) {
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal), 0);
    siginfo_t info{};
    // WNOWAIT leaves the ended child a zombie, so the runner's own wait can still collect its
    // status.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

PassHook::PassHook(std::function<void(int)> onPass) : passes_(std::make_shared<int>(0)) {
    auto passes = passes_;
    shell32::SetPassPauseForTesting([passes, onPass] { onPass(++*passes); });
}

PassHook::~PassHook() { shell32::SetPassPauseForTesting({}); }

}  // namespace child_control
