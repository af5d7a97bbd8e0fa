#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include "vbuzip.h"

class cUnzip;

// The callback module between cUnzip and the unzip library libvbuzip10.so,
// which is loaded from the program folder for each call. The library reports
// back through the five callbacks below; they reach the wrapper whose call is
// running (CurrentUnzip) and never let a failure travel back into the library.
namespace mUnzip {

// The source text of every failure raised here and by cUnzip: the program
// file's name and ".Tessivar".
QString ErrorSource();

// The file the library is loaded from: ProgramFolder + "/libvbuzip10.so".
QString LibraryPath();

// What a call hands the library: the flags as the record holds them, plus the
// two texts whose UTF-8 copies fill the record's pointers for the call.
struct UnzipOptionsRecord {
    UnzipOptions fields{};
    QString zipFile;
    QString extractFolder;
};

// Makes one library call for `unzip` and gives back the library's result code.
// The first includeCount names of `includes` (and likewise the excludes) are
// passed; a count above 1023 fails with a range error, a negative count or one
// beyond the list's length with an invalid-call error. Failures (the library
// cannot be loaded or lacks the export, among them) are thrown as AppError
// with the source ErrorSource().
int CallUnzipLibrary(cUnzip& unzip, const UnzipOptionsRecord& options, int includeCount,
                     const QStringList& includes, int excludeCount, const QStringList& excludes);

// Fills `info` through the library's UzpVersion2; load failures as above.
void CallVersionFunction(UnzipVersionInfo& info);

// Replaces each `separator` at position 2 or later (1-based) by `replacement`
// and gives back the position just after the last one replaced, or 1. A
// separator in the first position is left alone.
int ConvertSeparators(QString& text, QChar separator, QChar replacement);

// Cuts `path` at its first zero character and splits it at its last "/" into
// `folder` (the text before, with native separators) and `path` (the name
// after). Without a separator past the first position both stay as they were.
void SplitEntryPath(QString& path, QString& folder);

// The wrapper whose call is running, or null between calls.
cUnzip* CurrentUnzip();
// True once a password request in the running call was answered blank or
// cancelled; cleared at the start of each call.
bool PasswordCancelled();

// The callbacks handed to the library (public so that their contracts can be
// exercised directly).
int32_t PrintCallback(const char* text, uint32_t length);
int32_t ReplaceCallback(const char* path);
int32_t PasswordCallback(char* buffer, int32_t bufferSize, const char* prompt, const char* entry);
void MessageCallback(uint64_t packedSize, uint64_t size, int32_t ratio, int32_t month, int32_t day,
                     int32_t year, int32_t hour, int32_t minute, char reserved, const char* path,
                     const char* method, uint32_t crc, char flags);
int32_t ServiceCallback(const char* text, uint32_t length);

}  // namespace mUnzip
