/*
 * Builds file trees for tests inside a QTemporaryDir, and lets a test give up root's permission
 * override for a scope. Folders stripped of permissions are recorded so the destructor can reopen
 * them before dir_ removes itself as a member. WithoutPermissionOverride clears the DAC override
 * and read-search capabilities from the calling thread's effective set with raw capget and capset
 * calls, and puts the saved word back when it goes.
 */
#include "TempTree.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

TempTree::TempTree() {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
}

TempTree::~TempTree() {
    // Folders without permissions would stop the removal.
    for (const QString& path : locked_) ::chmod(QFile::encodeName(path).constData(), 0700);
}

void TempTree::File(const QString& relative) {
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot create a test file");
    // Each file's content names its own path, so two files are told apart by what they hold.
    file.write("content of " + relative.toUtf8());
}

void TempTree::Folder(const QString& relative) {
    if (!QDir().mkpath(Path(relative))) throw std::runtime_error("cannot create a test folder");
}

void TempTree::Link(const QString& relative, const QString& target) {
    QDir().mkpath(QFileInfo(Path(relative)).absolutePath());
    if (::symlink(QFile::encodeName(target).constData(),
                  QFile::encodeName(Path(relative)).constData()) != 0)
        throw std::runtime_error("cannot create a test link");
}

void TempTree::ReadOnly(const QString& relative) {
    ::chmod(QFile::encodeName(Path(relative)).constData(), 0444);
}

void TempTree::NoPermissions(const QString& relative) {
    locked_ << Path(relative);
    ::chmod(QFile::encodeName(Path(relative)).constData(), 0);
}

QStringList TempTree::Paths(const QStringList& relatives) const {
    QStringList out;
    for (const QString& r : relatives) out << Path(r);
    return out;
}

namespace {
// Both capabilities are numbered below 32, so they sit in the first of the two 32-bit words a
// version 3 call uses.
constexpr unsigned int kOverrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool GetCaps(__user_cap_data_struct (&data)[2]) {
    // Version 3 takes two data entries to cover 64 capabilities; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}
bool SetCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

WithoutPermissionOverride::WithoutPermissionOverride() {
    // Without root there is no override to drop: effective_ stays true and restore_ false.
    if (::geteuid() != 0) return;
    __user_cap_data_struct data[2] = {};
    if (!GetCaps(data)) {
        effective_ = false;
        return;
    }
    saved_[0] = data[0].effective;
    // Only the effective set changes: the permitted set keeps the bits, so they come back.
    data[0].effective &= ~kOverrideBits;
    // restore_ follows the capset result, so a drop that failed is never undone.
    effective_ = SetCaps(data);
    restore_ = effective_;
}

WithoutPermissionOverride::~WithoutPermissionOverride() {
    if (!restore_) return;
    __user_cap_data_struct data[2] = {};
    // Reading the current sets first keeps permitted and inheritable as they are; only the first
    // effective word is replaced.
    if (!GetCaps(data)) return;
    data[0].effective = saved_[0];
    SetCaps(data);
}
