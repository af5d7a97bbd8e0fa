#pragma once

#include <QString>
#include <functional>
#include <memory>

// Helpers for runner tests: a child that waits until the test ends it, and a
// pass pause that lets a test act at an exact pass of the runner's wait.
namespace child_control {

// A command line for a child that writes its process id to pidFile and then
// waits until it is ended from outside.
QString WaitingChildCommand(const QString& pidFile);

// Reads the id the child wrote, waiting until it is there.
int ReadPid(const QString& pidFile);

// Sends the signal and returns once the child has ended, without collecting
// its status: the runner must still see it end.
void EndAndAwait(int pid, int signal);

// Installs a pass pause that does not sleep and calls onPass(n) at the n-th
// pass (1-based); removed again when the object goes.
class PassHook {
  public:
    explicit PassHook(std::function<void(int)> onPass);
    ~PassHook();
    PassHook(const PassHook&) = delete;
    PassHook& operator=(const PassHook&) = delete;
    int Passes() const { return *passes_; }

  private:
    std::shared_ptr<int> passes_;
};

}  // namespace child_control
