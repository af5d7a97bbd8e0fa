#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class DeploymentLock;
class ProgressBar;
class cUnzip;

// Puts the carried converter toolkit into the temporary folder T for one join
// and takes it away again, plus the file-system routines those steps use.
//
// T may be shared with other users (a TEMP set to a shared folder), so the
// deployment never uses anything there it did not make itself: the archive
// file and the deployment folder are created exclusively as the user's own and
// closed to others, links are never followed, and a leftover that is a link,
// another user's, or open to others is removed when it is ours and refused
// (AppError) when it is not. Every carried file is unpacked afresh over
// whatever a leftover folder holds.
namespace deployment {

// Writes bytes to a new file at path unless something already stands there.
// The file is created exclusively (never through a link) and readable by its
// owner only; a failed write leaves no partial file. Raises AppError.
void WriteBytesToNewFile(const QByteArray& bytes, const QString& path);
// Deletes one file or link; every failure is ignored.
void DeleteFileQuietly(const QString& path);
// Removes one empty folder; every failure is ignored.
void RemoveFolderQuietly(const QString& folder);
// Deletes a folder with everything in it. Links inside are deleted, never
// followed; a path that is a link, a file or nothing is left alone. Entries
// that cannot be deleted stay, with the folders above them, silently. A
// folder that cannot be listed or opened up ends the whole deletion (AppError).
void DeleteFolderTree(const QString& folder);

// T: "TEMP" when it is set and not empty. Otherwise a folder of this user's
// own, never the "/tmp" every user shares: $XDG_RUNTIME_DIR when it is set,
// else "foliobind-<uid>" in the system's temporary folder, made private when
// missing. Raises AppError when that folder is not a private folder of the
// user's (another user's, a link, or open to others).
QString TemporaryFolder();

// Raises AppError unless T is a folder that only its owner (the user or the
// system) can rename entries in: owned by the user or by root, and sticky when
// others may write to it.
void CheckTemporaryFolder(const QString& tempFolder);

// One deployment, step by step, so the join run can report each step under its
// own line label. A step whose groundwork failed does nothing: it never
// unpacks an archive or into a folder that was not made safe.
class ToolkitDeployment {
  public:
    // One step of putting the toolkit in place: the line label the join run's
    // error report names it by, and what it does.
    struct Step {
        int label;
        void (ToolkitDeployment::*action)();
    };
    // The steps in the order they run.
    static std::span<const Step> Steps();

    // Runs one step: calls run, or reports its failure and goes on.
    using StepRunner = std::function<void(const Step& step, const std::function<void()>& run)>;

    // A run that must wait for another to finish shows the wait on bar, as
    // the process runner does for itemCount items.
    explicit ToolkitDeployment(ProgressBar* bar = nullptr, std::int32_t itemCount = 1);
    ~ToolkitDeployment();
    ToolkitDeployment(const ToolkitDeployment&) = delete;
    ToolkitDeployment& operator=(const ToolkitDeployment&) = delete;

    // Hands every step, in order, to runStep.
    void Run(const StepRunner& runStep);
    // Runs every step in order, stopping at the first failure (AppError).
    void Run();

    // Reads T once for the whole deployment and waits until no other run
    // deploys there: the turn is held until RemoveDeploymentFolder. AppError
    // when T cannot be used.
    void TakeTurn();
    // Loads the whole carried archive. AppError when the program has none.
    void LoadArchive();
    // Makes T/calibre.zip a file of ours holding exactly the carried bytes:
    // written when absent, rewritten when its content differs (a run cut short
    // may have left it truncated), replaced when it is a link or open to
    // others. AppError when another user's file stands there.
    void PlaceArchiveFile();
    // Makes the program's folder the current directory (the converter's
    // processes inherit it).
    void EnterProgramFolder();
    // The unpacking: create the wrapper, name the archive, keep folder names,
    // make the deployment folder ours and name it, unpack every entry over
    // what is there.
    void CreateUnzip();
    void SetZipFile();
    void SetUseFolderNames();
    void SetUnzipFolder();
    void Unzip();
    // Deletes the archive file once it is unpacked.
    void DeleteArchiveFile();
    // Releases the wrapper.
    void ReleaseUnzip();

    // The clean-up after the join: deletes the deployment folder with
    // everything in it, when this deployment made it ours (another user's
    // folder is never touched), then lets the next run have its turn.
    void RemoveDeploymentFolder();

    // True when the unpacking reported no problem and the installer, the join
    // tool and the plug-in archive all lie in the deployment folder.
    bool Unpacked() const;
    // True once the unzip library was called.
    bool UnzipRan() const { return unzipRan_; }
    // What went wrong while unpacking, for the user; empty when nothing did.
    QString UnpackProblem() const;

    // T as TakeTurn read it; empty before.
    QString TempFolder() const { return tempFolder_; }

  private:
    ProgressBar* bar_;
    std::int32_t itemCount_;
    QString tempFolder_;
    std::unique_ptr<DeploymentLock> lock_;
    QByteArray bytes_;
    bool loaded_ = false;
    bool archivePlaced_ = false;
    bool folderReady_ = false;
    bool unzipRan_ = false;
    bool unzipReportedProblem_ = false;
    QString libraryMessage_;
    std::unique_ptr<cUnzip> unzip_;
};

// Makes the program's folder the current directory; the converter processes
// inherit it. Raises AppError.
void MakeProgramFolderCurrent();

}  // namespace deployment
