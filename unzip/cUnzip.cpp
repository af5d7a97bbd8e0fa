/*
 * Wraps the unzip library in a Qt object. The option accessors read and write the fields of
 * options_, the record mUnzip hands the library, and files_ holds the entries a listing found.
 * Directory calls the library in list-only mode, and the library's per-entry callback reaches
 * AddDirectoryEntry through mUnzip. Unzip then calls the library again, passing the selected
 * entries' paths as names to include. Entry accessors take 1-based indexes checked by At, and
 * SetZipFile empties files_ so the table never mixes archives.
 */
#include "cUnzip.h"

#include <QDate>
#include <QDir>
#include <cstring>
#include <limits>

#include "AppError.h"

cUnzip::cUnzip(QObject* parent) : QObject(parent) {}

// Flags are stored as 1 or 0 through SetFlag; any non-zero field reads as true.
bool cUnzip::ExtractOnlyNewer() const { return options_.fields.ExtractOnlyNewer != 0; }
void cUnzip::SetExtractOnlyNewer(bool value) { SetFlag(options_.fields.ExtractOnlyNewer, value); }
bool cUnzip::SpaceToUnderScore() const { return options_.fields.SpaceToUnderscore != 0; }
void cUnzip::SetSpaceToUnderScore(bool value) { SetFlag(options_.fields.SpaceToUnderscore, value); }
bool cUnzip::PromptToOverwrite() const { return options_.fields.PromptToOverwrite != 0; }
void cUnzip::SetPromptToOverwrite(bool value) { SetFlag(options_.fields.PromptToOverwrite, value); }
int cUnzip::MessageLevel() const { return options_.fields.MessageLevel; }
// The level is stored as given, without a range check.
void cUnzip::SetMessageLevel(int eLevel) { options_.fields.MessageLevel = eLevel; }
bool cUnzip::TestZip() const { return options_.fields.TestOnly != 0; }
void cUnzip::SetTestZip(bool value) { SetFlag(options_.fields.TestOnly, value); }
bool cUnzip::UseFolderNames() const { return options_.fields.UseFolderNames != 0; }
void cUnzip::SetUseFolderNames(bool value) { SetFlag(options_.fields.UseFolderNames, value); }
bool cUnzip::OverwriteExisting() const { return options_.fields.OverwriteExisting != 0; }
void cUnzip::SetOverwriteExisting(bool value) { SetFlag(options_.fields.OverwriteExisting, value); }
bool cUnzip::ConvertCRToCRLF() const { return options_.fields.ConvertCRToCRLF != 0; }
void cUnzip::SetConvertCRToCRLF(bool value) { SetFlag(options_.fields.ConvertCRToCRLF, value); }
bool cUnzip::CaseSensitiveFileNames() const { return options_.fields.CaseSensitive != 0; }
void cUnzip::SetCaseSensitiveFileNames(bool value) {
    SetFlag(options_.fields.CaseSensitive, value);
}

QString cUnzip::ZipFile() const { return options_.zipFile; }
void cUnzip::SetZipFile(const QString& sFIle) {
    options_.zipFile = sFIle;
    files_.clear();
}
QString cUnzip::UnzipFolder() const { return options_.extractFolder; }
void cUnzip::SetUnzipFolder(const QString& sFolder) { options_.extractFolder = sFolder; }

int cUnzip::FileCount() const { return int(files_.size()); }

const cUnzip::Entry& cUnzip::At(int lIndex) const {
    // Indexes are 1-based: for three entries, 1 to 3 pass and 0 or 4 throw.
    if (lIndex < 1 || lIndex > files_.size())
        throw AppError(AppError::kOutOfRange, QStringLiteral("Subscript out of range"),
                       mUnzip::ErrorSource());
    return files_[lIndex - 1];
}

QString cUnzip::Filename(int lIndex) const { return At(lIndex).name; }
QString cUnzip::FileDirectory(int lIndex) const { return At(lIndex).folder; }
int cUnzip::FileSize(int lIndex) const { return At(lIndex).size; }
int cUnzip::FileCompressionRatio(int lIndex) const { return At(lIndex).ratio; }
QDateTime cUnzip::FileDate(int lIndex) const { return At(lIndex).date; }
quint32 cUnzip::FileCRC(int lIndex) const { return At(lIndex).crc; }
QString cUnzip::FileCompressionMethod(int lIndex) const { return At(lIndex).method; }
bool cUnzip::FileEncrypted(int lIndex) const { return At(lIndex).encrypted; }
bool cUnzip::FileSelected(int lIndex) const { return At(lIndex).selected; }

void cUnzip::SetFileSelected(int lIndex, bool bState) {
    // At is called only for its range check; the write goes through the non-const table.
    At(lIndex);
    files_[lIndex - 1].selected = bState;
}

int cUnzip::FilePackedSize(int lIndex) const {
    const Entry& entry = At(lIndex);
    // The product is taken in 64 bits and checked before dividing. Size 2000 at ratio 40 gives
    // 80,000 / 100 = 800, while size 50,000,000 at ratio 60 gives 3,000,000,000 and throws,
    // although a hundredth of it would fit.
    const qint64 product = qint64(entry.size) * qint64(entry.ratio);
    if (product > std::numeric_limits<qint32>::max() ||
        product < std::numeric_limits<qint32>::min())
        throw AppError(AppError::kOverflow, QStringLiteral("Overflow"), mUnzip::ErrorSource());
    return int(product / 100);
}

int cUnzip::Directory() {
    // A copy is used, so the listing's empty folder and list-only flag never reach options_.
    // files_ is not emptied here, so each call appends the archive's entries again.
    mUnzip::UnzipOptionsRecord options = options_;
    options.extractFolder.clear();
    options.fields.ListOnly = 1;
    return mUnzip::CallUnzipLibrary(*this, options, 0, {}, 0, {});
}

bool cUnzip::Unzip() {
    if (options_.zipFile.isEmpty()) return false;
    QStringList names;
    for (const Entry& entry : files_)
        if (entry.selected) names.append(BuildEntryPath(entry.folder, entry.name));
    // Every entry selected means the whole archive: no names at all, which also
    // spares the library a list longer than it accepts.
    if (names.size() == files_.size()) names.clear();
    mUnzip::UnzipOptionsRecord options = options_;
    // Forces extraction mode, whatever the stored record holds.
    options.fields.ListOnly = 0;
    // Any non-zero library result becomes true.
    return mUnzip::CallUnzipLibrary(*this, options, int(names.size()), names, 0, {}) != 0;
}

QString cUnzip::BuildEntryPath(const QString& folder, const QString& name) {
    // A folder that is empty or a single NUL character means the archive's root.
    if (folder.isEmpty() || folder == QString(QChar(0))) return name;
    QString path = folder + QLatin1Char('/') + name;
    // FileDirectory holds native separators, but the library matches paths with '/'.
    path.replace(QDir::separator(), QLatin1Char('/'));
    return path;
}

void cUnzip::GetVersion(int& lMajor, int& lMinor, int& lRevision, QDateTime& dDate,
                        QString& sExtraInfo) {
    UnzipVersionInfo info{};
    // Tells the library the size of the record it fills.
    info.StructLength = int32_t(sizeof info);
    // Text fields are prefilled with spaces, leaving the last byte zero; the reads below are
    // bounded by each field's width in any case.
    std::memset(info.BetaLevel, ' ', sizeof info.BetaLevel - 1);
    std::memset(info.Date, ' ', sizeof info.Date - 1);
    std::memset(info.CompressionVersion, ' ', sizeof info.CompressionVersion - 1);
    mUnzip::CallVersionFunction(info);

    lMajor = info.InterfaceVersion[0];
    lMinor = info.InterfaceVersion[1];
    lRevision = info.InterfaceVersion[2];
    const auto text = [](const char* field, size_t width) {
        return QString::fromUtf8(field, qsizetype(::strnlen(field, width)));
    };
    // leftJustified pads to 10 characters but never cuts a longer text.
    sExtraInfo = text(info.BetaLevel, sizeof info.BetaLevel).leftJustified(10, QLatin1Char(' '));
    // Trimming removes the space fill; a date that is not ISO leaves dDate untouched.
    const QDate date = QDate::fromString(text(info.Date, sizeof info.Date).trimmed(), Qt::ISODate);
    if (date.isValid()) dDate = QDateTime(date, QTime(0, 0));
}

void cUnzip::AddDirectoryEntry(const QString& name, const QString& folder, const QDateTime& date,
                               qint32 size, quint32 crc, bool encrypted, qint32 ratio,
                               const QString& method) {
    // Folder entries arrive here with an empty name, because SplitEntryPath turns "docs/img/" into
    // folder "docs/img" and name "", so this is where they are left out of the table.
    if (name.isEmpty() || name == QString(QChar(0))) return;
    Entry entry;
    entry.name = name;
    entry.folder = folder;
    entry.size = size;
    entry.ratio = ratio;
    entry.method = method;
    entry.date = date;
    entry.crc = crc;
    entry.encrypted = encrypted;
    entry.selected = true;
    files_.append(entry);
}

void cUnzip::RaiseOverwritePrompt(const QString& sFile, int& eResponse) {
    // The signal is emitted synchronously, so the handler's eResponse is read back when emit
    // returns.
    emit OverwritePrompt(sFile, eResponse);
}
void cUnzip::RaiseProgress(const QString& sMsg) { emit Progress(1, sMsg); }
void cUnzip::RaiseCancel(const QString& sMsg, bool& bCancel) { emit Cancel(sMsg, bCancel); }
void cUnzip::RaisePasswordRequest(QString& sPassword, bool& bCancel) {
    emit PasswordRequest(sPassword, bCancel);
}
