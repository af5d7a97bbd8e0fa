#pragma once

#include <QString>
#include <cstdint>

#include "ProgramHandles.h"

class ProgressBar;

// Lets join runs that share the temporary folder take turns: a run holds the
// lock from loading the carried archive until it has removed the deployment
// again, so no run unpacks over, starts from, or deletes another's toolkit.
//
// The lock is flock(2) on T/calibre.lock. The kernel lets go of it when its
// holder ends, however it ends, so the file a killed run leaves behind is
// simply locked by the next run. A run that lets go removes the file first, so
// T is left as it was found; whoever was waiting on the removed file sees that
// and tries again on the file now in its place.
class DeploymentLock {
  public:
    explicit DeploymentLock(QString path);
    ~DeploymentLock() { Release(); }
    DeploymentLock(const DeploymentLock&) = delete;
    DeploymentLock& operator=(const DeploymentLock&) = delete;

    // Takes the lock when it is free: true when this run now holds it. Raises
    // AppError when the lock file cannot serve (a link, a folder, unreadable).
    bool TryTake();
    // Takes the lock, waiting while another run holds it. The wait runs in the
    // process runner's passes, showing its wait message on the bar. Raises
    // AppError as TryTake does.
    void Take(ProgressBar* bar, const QString& caption, std::int32_t startValue,
              std::int32_t itemCount);
    // Removes the lock file and lets the next run go; does nothing when the lock
    // is not held.
    void Release();

    bool Held() const { return held_; }

  private:
    QString path_;
    handles::UniqueFd fd_;
    bool held_ = false;
};
