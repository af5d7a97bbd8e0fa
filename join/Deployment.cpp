/*
 * Puts the carried converter archive into a temporary folder for one join and removes it
 * afterwards, using POSIX calls that check ownership and mode and never follow links.
 * ToolkitDeployment's steps run in the order Steps lists. Each step records its success in a
 * member (lock_, loaded_, archivePlaced_, unzip_, folderReady_) that later steps check, so one
 * failed step turns the rest into no-ops instead of unpacking into an unchecked place. TakeTurn
 * holds a DeploymentLock until RemoveDeploymentFolder lets it go, so runs sharing the folder
 * deploy one at a time. Leftovers of the user's own are removed and made again, and anything owned
 * by another user raises AppError.
 */
#include "Deployment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <vector>

#include "AppError.h"
#include "ConverterCommands.h"
#include "DeploymentLock.h"
#include "Events.h"
#include "FileSystem.h"
#include "ProgramHandles.h"
#include "ProgressBar.h"
#include "Shell32.h"
#include "ToolkitBundle.h"
#include "cUnzip.h"

namespace deployment {
namespace {

// System calls take the path in the locale's file-name byte encoding.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString Quote(const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); }

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

[[noreturn]] void Fail(int number, const QString& text) { throw AppError(number, text); }

[[noreturn]] void FailForeign(const QString& path) {
    Fail(AppError::kPermissionDenied,
         Quote(path) + QStringLiteral(" belongs to another user, so the converter cannot be "
                                      "unpacked safely. Remove it, or set TEMP to a folder of "
                                      "your own."));
}

// Only group or other write permission counts as open; read and execute bits for others do not.
bool OpenToOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Compared against the effective uid, the identity the kernel's permission checks use.
bool Ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

// lstat: false with errno set when the path cannot be examined.
bool LinkStat(const QString& path, struct stat* st) {
    // lstat reports a link itself rather than its target; on false, callers read errno, where
    // ENOENT means the name is free.
    return ::lstat(Native(path).constData(), st) == 0;
}

// Deletes the folder `name` inside the folder open as parentFd. Works through
// descriptors, so a link put in a folder's place is never followed.
void DeleteTreeAt(int parentFd, const QByteArray& name, const QString& shown) {
    struct stat st;
    // A name already gone counts as deleted; any other failure to examine it aborts with AppError.
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        Fail(AppError::kPathAccess, Quote(shown) + QStringLiteral(": ") + SystemText(errno));
    }
    // The name may have changed since the caller checked it; a non-folder found now is left alone.
    if (!S_ISDIR(st.st_mode)) return;
    // A folder left read-only could not be listed or emptied here; Windows lets
    // a read-only folder be emptied, POSIX does not.
    if ((st.st_mode & S_IRWXU) != S_IRWXU &&
        ::fchmodat(parentFd, name.constData(), (st.st_mode & 07777) | S_IRWXU, 0) != 0)
        Fail(AppError::kPermissionDenied, Quote(shown) + QStringLiteral(": ") + SystemText(errno));

    // O_DIRECTORY and O_NOFOLLOW make the open fail if the name was swapped for a link or a file
    // after the fstatat above.
    handles::UniqueFd fd(
        ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen())
        Fail(AppError::kPathAccess, Quote(shown) + QStringLiteral(": ") + SystemText(errno));
    // The listing goes through fd, the folder just opened, not through its path again.
    const handles::UniqueDir dir = handles::OpenDir(fd);
    if (!dir) Fail(AppError::kPathAccess, Quote(shown) + QStringLiteral(": ") + SystemText(errno));
    // The listing is complete before anything is deleted.
    std::vector<QByteArray> names;
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
        errno = 0;
    }
    // A listing cut short ends the deletion, as a listing that cannot start does.
    if (errno != 0)
        Fail(AppError::kPathAccess, Quote(shown) + QStringLiteral(": ") + SystemText(errno));
    // Entries are examined relative to the listed folder's descriptor, so renaming a folder above
    // it cannot redirect them.
    const int dirFd = ::dirfd(dir.get());
    for (const QByteArray& entry : names) {
        struct stat es;
        if (::fstatat(dirFd, entry.constData(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            Fail(AppError::kPathAccess, Quote(shown) + QStringLiteral(": ") + SystemText(errno));
        }
        if (S_ISDIR(es.st_mode)) {
            // Subfolders recurse through this folder's descriptor; shown only lengthens the path
            // used in messages, such as "T/calibre" becoming "T/calibre/sub".
            DeleteTreeAt(dirFd, entry, shown + QLatin1Char('/') + QFile::decodeName(entry));
        } else {
            ::unlinkat(dirFd, entry.constData(), 0);  // quietly, like DeleteFileQuietly
        }
    }
    ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);  // quietly, like RemoveFolderQuietly
}

// True when nothing below folder is a link, another user's, or open to others.
bool TreeIsClean(const QString& folder) {
    // Hidden and system entries are listed too, so nothing below escapes the check.
    QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st;
        // An entry that cannot be examined counts as unclean, which makes SetUnzipFolder remove
        // the folder.
        if (!LinkStat(path, &st)) return false;
        if (S_ISLNK(st.st_mode) || !Ours(st) || OpenToOthers(st)) return false;
        // Only real folders are descended into, since a link has already returned false above.
        if (S_ISDIR(st.st_mode) && !TreeIsClean(path)) return false;
    }
    return true;
}

// Removes something of ours that stands where we need the name; AppError when
// it is still there afterwards.
void RemoveOurLeftover(const QString& path, const struct stat& st) {
    // st comes from the caller's lstat, so a link to a folder is unlinked as a file, never walked.
    if (S_ISDIR(st.st_mode))
        DeleteFolderTree(path);
    else
        DeleteFileQuietly(path);
    struct stat after;
    // Success means lstat now fails with ENOENT; a name still present or any other lstat error
    // raises AppError.
    if (LinkStat(path, &after) || errno != ENOENT)
        Fail(AppError::kPathAccess,
             Quote(path) + QStringLiteral(" was left by an earlier run and cannot be removed."));
}

// Creates path exclusively, never through a link, open to its owner only, and
// writes bytes into it. A failed write removes the partial file.
void CreateExclusive(const QByteArray& bytes, const QString& path) {
    const QByteArray native = Native(path);
    // O_EXCL with O_NOFOLLOW makes any existing name, link or not, fail the open instead of being
    // written through; mode 0600 keeps the file the owner's.
    handles::UniqueFd fd(::open(native.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR));
    if (!fd.IsOpen())
        Fail(AppError::kPathAccess, Quote(path) + QStringLiteral(": ") + SystemText(errno));
    qsizetype done = 0;
    int error = 0;
    // write may store fewer bytes than asked, so the loop resumes from done; EINTR retries, and
    // any other error stops the loop and is kept.
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd.Get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += n;
    }
    // Close errors count too, since some file systems report a failed write only at close; the
    // first error found wins.
    const int closeError = fd.Close();
    if (error == 0) error = closeError;
    // On any failure the half-written file is unlinked before raising, so no truncated archive is
    // left.
    if (error != 0) {
        ::unlink(native.constData());
        Fail(AppError::kPathAccess, Quote(path) + QStringLiteral(": ") + SystemText(error));
    }
}

// True when path is a regular file of ours holding exactly bytes.
bool HoldsExactly(const QString& path, const QByteArray& bytes) {
    // fstat on the open descriptor checks the very file being read, and O_NOFOLLOW rules out a
    // link.
    const handles::UniqueFd fd(::open(Native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) return false;
    struct stat st;
    bool same = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && Ours(st) &&
                st.st_size == static_cast<off_t>(bytes.size());
    qsizetype offset = 0;
    char buffer[64 * 1024];
    // The size check comes first, so a file of another size is never read; offset + n past the
    // expected size means the file grew since fstat.
    while (same) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file is a match only when every expected byte was read; a read error counts
            // as a mismatch.
            same = n == 0 && offset == bytes.size();
            break;
        }
        same = offset + n <= bytes.size() &&
               std::memcmp(buffer, bytes.constData() + offset, static_cast<size_t>(n)) == 0;
        offset += n;
    }
    return same;
}

}  // namespace

void WriteBytesToNewFile(const QByteArray& bytes, const QString& path) {
    DoEvents();
    // An existing path is left as it is, whatever it holds; only a missing one is created.
    if (fs_util::PathExists(path)) return;
    CreateExclusive(bytes, path);
}

void DeleteFileQuietly(const QString& path) { ::unlink(Native(path).constData()); }

void RemoveFolderQuietly(const QString& folder) { ::rmdir(Native(folder).constData()); }

void DeleteFolderTree(const QString& folder) {
    if (folder.isEmpty()) return;
    struct stat st;
    // Empty text, a missing path, a link or a non-folder all return without touching anything;
    // lstat keeps a link to a folder from being followed.
    if (!LinkStat(folder, &st) || !S_ISDIR(st.st_mode)) return;
    // AT_FDCWD resolves the name against the current directory, as a plain path would be.
    DeleteTreeAt(AT_FDCWD, Native(folder), folder);
}

QString TemporaryFolder() {
    // A set TEMP is taken as it is, relative or not; CheckTemporaryFolder examines it afterwards.
    const QString temp = qEnvironmentVariable("TEMP");
    if (!temp.isEmpty()) return temp;
    // Relative values are to be ignored, as the XDG base directory rules say.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;

    // The effective uid in the name gives each user a separate folder; uid 1000 gives "<system
    // temp>/foliobind-1000".
    const QString own =
        QDir::tempPath() + QStringLiteral("/foliobind-") + QString::number(::geteuid());
    const QByteArray native = Native(own);
    // EEXIST is allowed, so a folder left by an earlier run is reused, but only once the checks
    // below pass.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        Fail(AppError::kPathAccess, QStringLiteral("The temporary folder ") + Quote(own) +
                                        QStringLiteral(" cannot be made: ") + SystemText(errno) +
                                        QStringLiteral(". Set TEMP to a folder of your own."));
    struct stat st;
    // lstat rejects a link standing at the name, even one that points to a folder.
    if (!LinkStat(own, &st) || !S_ISDIR(st.st_mode))
        Fail(AppError::kPathAccess,
             QStringLiteral("The temporary folder ") + Quote(own) +
                 QStringLiteral(" is not a folder, so the converter cannot be unpacked there "
                                "safely. Remove it, or set TEMP to a folder of your own."));
    if (!Ours(st))
        Fail(AppError::kPermissionDenied,
             QStringLiteral("The temporary folder ") + Quote(own) +
                 QStringLiteral(" belongs to another user, so the converter cannot be unpacked "
                                "there safely. Set TEMP to a folder of your own."));
    // Only exactly 0700 passes; the message shows the mode as four octal digits, for example 0755.
    if ((st.st_mode & 0777) != S_IRWXU)
        Fail(AppError::kPermissionDenied,
             QStringLiteral("The temporary folder ") + Quote(own) +
                 QStringLiteral(" is open to other users (mode %1), so the converter cannot be "
                                "unpacked there safely. Make it private (chmod 700), remove it, or "
                                "set TEMP to a folder of your own.")
                     .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    return own;
}

void CheckTemporaryFolder(const QString& tempFolder) {
    struct stat st;
    // stat follows links here, so T may itself be a link; the checks apply to the folder it
    // reaches.
    if (::stat(Native(tempFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        Fail(AppError::kPathNotFound,
             QStringLiteral("The temporary folder ") + Quote(tempFolder) +
                 QStringLiteral(" does not exist. Set TEMP to a folder of your own."));
    // Root-owned folders are accepted as well as the user's own.
    const bool ownedSafely = Ours(st) || st.st_uid == 0;
    // The sticky bit lets only an entry's owner rename or delete it, so a shared folder that
    // anyone may write to still passes when it is sticky.
    const bool othersMayRename = OpenToOthers(st) && !(st.st_mode & S_ISVTX);
    if (!ownedSafely || othersMayRename)
        Fail(AppError::kPermissionDenied,
             QStringLiteral("Other users can change the temporary folder ") + Quote(tempFolder) +
                 QStringLiteral(", so the converter cannot be unpacked there safely. Set TEMP to "
                                "a folder of your own."));
}

ToolkitDeployment::ToolkitDeployment(ProgressBar* bar, std::int32_t itemCount)
    : bar_(bar), itemCount_(itemCount) {}

ToolkitDeployment::~ToolkitDeployment() = default;

void ToolkitDeployment::TakeTurn() {
    const QString temp = TemporaryFolder();
    CheckTemporaryFolder(temp);
    // The lock stays local until Take returns, so a failed wait leaves lock_ empty and every later
    // step does nothing.
    auto lock = std::make_unique<DeploymentLock>(converter::LockFile(temp));
    // With a bar, the wait is shown starting from the bar's current text and value.
    if (bar_)
        lock->Take(bar_, bar_->Text(), shell32::WholeNumber(bar_->Value()), itemCount_);
    else
        lock->Take(nullptr, QString(), 0, itemCount_);
    // Set only once the turn is held, so TempFolder stays empty when taking the turn failed.
    tempFolder_ = temp;
    lock_ = std::move(lock);
}

void ToolkitDeployment::LoadArchive() {
    if (!lock_) return;
    bytes_ = LoadToolkitBundle();
    // An empty bundle is treated as no bundle at all.
    if (bytes_.isEmpty())
        Fail(AppError::kResourceNotFound,
             QStringLiteral("Resource with identifier '101' not found"));
    loaded_ = true;
}

void ToolkitDeployment::PlaceArchiveFile() {
    if (!loaded_) return;
    const QString path = converter::ArchiveFile(tempFolder_);
    DoEvents();
    struct stat st;
    // A missing name (ENOENT) is created fresh; any other lstat failure aborts.
    if (!LinkStat(path, &st)) {
        if (errno != ENOENT)
            Fail(AppError::kPathAccess, Quote(path) + QStringLiteral(": ") + SystemText(errno));
        CreateExclusive(bytes_, path);
        archivePlaced_ = true;
        return;
    }
    if (!Ours(st)) FailForeign(path);
    // An existing file is kept only when it is a regular file of ours, closed to others and
    // identical byte for byte to the carried archive.
    if (S_ISREG(st.st_mode) && !OpenToOthers(st) && HoldsExactly(path, bytes_)) {
        archivePlaced_ = true;
        return;
    }
    // Damaged, stale, a link, or open to others: ours, so replace it.
    RemoveOurLeftover(path, st);
    // RemoveOurLeftover raises unless the name is gone, so the exclusive create starts from a free
    // name.
    CreateExclusive(bytes_, path);
    archivePlaced_ = true;
}

void ToolkitDeployment::CreateUnzip() {
    if (!archivePlaced_) return;
    unzip_ = std::make_unique<cUnzip>();
    // Problems go to the user instead of a bare "could not be unpacked".
    QObject::connect(unzip_.get(), &cUnzip::Progress, [this](int, const QString& sMsg) {
        const QString line = sMsg.trimmed();
        if (line.startsWith(QLatin1String("error:")) ||
            line.startsWith(QLatin1String("warning:")) ||
            line.startsWith(QLatin1String("caution:")))
            libraryMessage_ = line;
    });
}

void ToolkitDeployment::SetZipFile() {
    if (unzip_) unzip_->SetZipFile(converter::ArchiveFile(tempFolder_));
}

void ToolkitDeployment::SetUseFolderNames() {
    if (unzip_) unzip_->SetUseFolderNames(true);
}

void ToolkitDeployment::SetUnzipFolder() {
    if (!unzip_) return;
    const QString folder = converter::DeploymentFolder(tempFolder_);
    const QByteArray native = Native(folder);
    struct stat st;
    // An existing folder of ours is kept only when it is a real folder, closed to others and clean
    // all the way down; otherwise it is removed.
    if (LinkStat(folder, &st)) {
        if (!Ours(st)) FailForeign(folder);
        if (!S_ISDIR(st.st_mode) || OpenToOthers(st) || !TreeIsClean(folder))
            RemoveOurLeftover(folder, st);
    } else if (errno != ENOENT) {
        Fail(AppError::kPathAccess, Quote(folder) + QStringLiteral(": ") + SystemText(errno));
    }
    // mkdir runs only when the name is free, and fails if something appeared there in the
    // meantime.
    if (!LinkStat(folder, &st) && ::mkdir(native.constData(), S_IRWXU) != 0)
        Fail(AppError::kPathAccess, Quote(folder) + QStringLiteral(": ") + SystemText(errno));
    // Closed to everyone else: nothing inside can be reached, let alone replaced.
    if (!LinkStat(folder, &st) || !S_ISDIR(st.st_mode) || !Ours(st) ||
        ::chmod(native.constData(), S_IRWXU) != 0)
        Fail(AppError::kPathAccess,
             Quote(folder) + QStringLiteral(" cannot be made a private folder."));
    // Reached only once the last lstat and chmod have confirmed a folder of ours set to exactly
    // 0700, whatever the umask took from mkdir's mode or a kept folder had.
    unzip_->SetUnzipFolder(folder);
    folderReady_ = true;
}

void ToolkitDeployment::Unzip() {
    if (!unzip_ || !folderReady_) return;
    // Every carried file is written afresh, so nothing a leftover folder holds
    // can stand in for a carried program.
    unzip_->SetOverwriteExisting(true);
    unzip_->SetPromptToOverwrite(false);
    // Set before the library call, so the deployment counts as unpacked-or-tried even if Unzip
    // throws.
    unzipRan_ = true;
    unzipReportedProblem_ = true;
    unzipReportedProblem_ = unzip_->Unzip();
}

void ToolkitDeployment::DeleteArchiveFile() {
    // Only a file this run wrote or vouched for; another user's is never touched.
    if (archivePlaced_) DeleteFileQuietly(converter::ArchiveFile(tempFolder_));
}

// Destroying the wrapper also ends the progress connection made in CreateUnzip.
void ToolkitDeployment::ReleaseUnzip() { unzip_.reset(); }

void ToolkitDeployment::RemoveDeploymentFolder() {
    // The next run's turn comes however the deletion ends.
    const std::unique_ptr<DeploymentLock> lock = std::move(lock_);
    // Only a folder SetUnzipFolder made private is deleted; when deployment never got that far,
    // the folder is left as found.
    if (folderReady_) DeleteFolderTree(converter::DeploymentFolder(tempFolder_));
}

std::span<const ToolkitDeployment::Step> ToolkitDeployment::Steps() {
    using D = ToolkitDeployment;
    // Static, so the returned span stays valid for the program's whole life; steps may share a
    // label, as TakeTurn and LoadArchive both use 112.
    static constexpr Step kSteps[] = {
        {112, &D::TakeTurn},           {112, &D::LoadArchive},    {114, &D::PlaceArchiveFile},
        {114, &D::EnterProgramFolder}, {116, &D::CreateUnzip},    {118, &D::SetZipFile},
        {120, &D::SetUseFolderNames},  {122, &D::SetUnzipFolder}, {124, &D::Unzip},
        {126, &D::DeleteArchiveFile},  {128, &D::ReleaseUnzip},
    };
    return kSteps;
}

void ToolkitDeployment::Run(const StepRunner& runStep) {
    // Each member pointer is wrapped in a closure bound to this deployment, so runStep decides
    // whether and how to call it without knowing the step.
    for (const Step& step : Steps()) runStep(step, [this, &step] { (this->*step.action)(); });
}

void ToolkitDeployment::Run() {
    // Calling each step directly lets an AppError escape and end the sequence at that step.
    Run([](const Step&, const std::function<void()>& run) { run(); });
}

void ToolkitDeployment::EnterProgramFolder() { MakeProgramFolderCurrent(); }

bool ToolkitDeployment::Unpacked() const {
    // The library's own report is not enough; the three files the later commands need are checked
    // on disk as well.
    return unzipRan_ && !unzipReportedProblem_ &&
           fs_util::FileExists(converter::Installer(tempFolder_)) &&
           fs_util::FileExists(converter::JoinTool(tempFolder_)) &&
           fs_util::FileExists(converter::PluginArchive(tempFolder_));
}

QString ToolkitDeployment::UnpackProblem() const {
    if (Unpacked()) return QString();
    // Causes are tried in order: never unpacked, then the library's own message, then its bare
    // failure, then the first missing file.
    if (!unzipRan_) return QStringLiteral("the carried archive was not unpacked");
    if (!libraryMessage_.isEmpty()) return libraryMessage_;
    if (unzipReportedProblem_) return QStringLiteral("the unzip library reported a problem");
    for (const QString& path : {converter::Installer(tempFolder_), converter::JoinTool(tempFolder_),
                                converter::PluginArchive(tempFolder_)})
        if (!fs_util::FileExists(path)) return Quote(path) + QStringLiteral(" is missing");
    return QString();
}

void MakeProgramFolderCurrent() {
    const QString folder = fs_util::ProgramFolder();
    // QDir::setCurrent changes the process's working directory, which every converter process
    // started afterwards inherits.
    if (!QDir::setCurrent(folder))
        Fail(AppError::kPathNotFound, QStringLiteral("Path not found: ") + Quote(folder));
}

}  // namespace deployment
