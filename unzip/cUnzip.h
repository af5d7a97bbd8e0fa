#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include "mUnzip.h"

// Lists and extracts one ZIP archive through the unzip library libvbuzip10.so
// in the program folder (see outside/vbuzip/vbuzip.h for what each option does).
//
// Life: set the options, ZipFile and UnzipFolder; optionally call Directory and
// deselect entries; call Unzip. Writing ZipFile empties the file table.
//
// The four signals are raised synchronously from inside Directory and Unzip
// and carry answers back by reference, so they must be connected directly
// (Qt::DirectConnection, or the default connection within the UI thread).
// Handlers must not start another listing or extraction.
//
// Failures are thrown as AppError with source "foliobind.Tessivar": an index
// outside 1..FileCount (AppError::kOutOfRange), FilePackedSize's overflow
// (AppError::kOverflow), and a library that cannot be loaded (53 when the file
// is missing, 48 when it cannot be loaded) or lacks an export (453).
class cUnzip : public QObject {
    Q_OBJECT

public:
    explicit cUnzip(QObject* parent = nullptr);

    // Option flags, all false at creation. When a file already exists and both
    // OverwriteExisting and PromptToOverwrite are false (as at creation), the
    // existing file is kept, the entry is skipped and this is no failure.
    bool ExtractOnlyNewer() const;
    void SetExtractOnlyNewer(bool value);
    bool SpaceToUnderScore() const;
    void SetSpaceToUnderScore(bool value);
    // Asks through OverwritePrompt for each existing file (unless
    // OverwriteExisting is set).
    bool PromptToOverwrite() const;
    void SetPromptToOverwrite(bool value);
    // 0: a Progress message per entry and per problem; 1: problems only;
    // 2: none. 0 at creation.
    int MessageLevel() const;
    void SetMessageLevel(int eLevel);
    bool TestZip() const;
    void SetTestZip(bool value);
    bool UseFolderNames() const;
    void SetUseFolderNames(bool value);
    // Replaces existing files without asking: each is written apart and renamed
    // over the old name, so a link standing there is replaced, never followed.
    bool OverwriteExisting() const;
    void SetOverwriteExisting(bool value);
    bool ConvertCRToCRLF() const;
    void SetConvertCRToCRLF(bool value);
    bool CaseSensitiveFileNames() const;
    void SetCaseSensitiveFileNames(bool value);

    // The archive's path; writing it also empties the file table.
    QString ZipFile() const;
    void SetZipFile(const QString& sFIle);
    // The folder to extract into; created when missing.
    QString UnzipFolder() const;
    void SetUnzipFolder(const QString& sFolder);

    // Number of entries in the file table (filled by Directory).
    int FileCount() const;
    // The entry's name without its folder; lIndex runs from 1 to FileCount.
    QString Filename(int lIndex) const;
    // The entry's folder with native separators, empty at the archive's root.
    QString FileDirectory(int lIndex) const;
    // The entry's size when extracted (capped at 2^31 - 1).
    int FileSize(int lIndex) const;
    // Size times ratio / 100; AppError::kOverflow when the product leaves 32 bits.
    int FilePackedSize(int lIndex) const;
    // The packed size as a percentage of the size.
    int FileCompressionRatio(int lIndex) const;
    // The entry's local modification time, seconds 0.
    QDateTime FileDate(int lIndex) const;
    quint32 FileCRC(int lIndex) const;
    // "Stored", "Deflated" and the like.
    QString FileCompressionMethod(int lIndex) const;
    bool FileEncrypted(int lIndex) const;
    // True for every entry Directory adds; Unzip extracts the selected ones.
    bool FileSelected(int lIndex) const;
    void SetFileSelected(int lIndex, bool bState);

    // Lists the archive and appends its entries (folder entries left out) to
    // the file table. Gives back the library's result code (0 when listed).
    int Directory();
    // Extracts the selected entries into UnzipFolder (every entry when all or
    // none are selected, or when nothing was listed). Returns TRUE WHEN THE
    // LIBRARY REPORTED A PROBLEM (non-zero result) and false when every entry
    // was done; with an empty ZipFile it returns false without calling the
    // library. An empty UnzipFolder is refused by the library (true). More than
    // 1023 selected entries (out of more) fail with AppError::kOutOfRange.
    bool Unzip();
    // The library's interface version, its release date and its beta-level
    // text padded with spaces to 10 characters. dDate is left alone when the
    // library's date cannot be read.
    void GetVersion(int& lMajor, int& lMinor, int& lRevision, QDateTime& dDate,
                    QString& sExtraInfo);

    // The path the library matches for an entry: folder, "/" and name, or the
    // name alone at the root.
    static QString BuildEntryPath(const QString& folder, const QString& name);

    // For the callback module (mUnzip) during a library call.
    void AddDirectoryEntry(const QString& name, const QString& folder, const QDateTime& date,
                           qint32 size, quint32 crc, bool encrypted, qint32 ratio,
                           const QString& method);
    void RaiseOverwritePrompt(const QString& sFile, int& eResponse);
    void RaiseProgress(const QString& sMsg);
    void RaiseCancel(const QString& sMsg, bool& bCancel);
    void RaisePasswordRequest(QString& sPassword, bool& bCancel);

  signals:
    // A notice before each entry; setting bCancel asks the library to stop.
    void Cancel(const QString& sMsg, bool& bCancel);
    // sFile exists; eResponse enters as 100 (keep it). 102 replaces it, 103
    // replaces it and all later ones, 104 keeps it and all later ones.
    void OverwritePrompt(const QString& sFile, int& eResponse);
    // An encrypted entry needs a password; a blank one or bCancel ends the
    // requests for the rest of the call.
    void PasswordRequest(QString& sPassword, bool& bCancel);
    // A message of the library; lCount is always 1.
    void Progress(int lCount, const QString& sMsg);

private:
    struct Entry {
        QString name;
        QString folder;
        qint32 size = 0;
        qint32 ratio = 0;
        QString method;
        QDateTime date;
        quint32 crc = 0;
        bool encrypted = false;
        bool selected = true;
    };

    const Entry& At(int lIndex) const;
    static void SetFlag(int32_t& field, bool value) { field = value ? 1 : 0; }

    mUnzip::UnzipOptionsRecord options_;
    QVector<Entry> files_;
};
