/*
 * Bridges cUnzip and the C unzip library. Each call loads the library with dlopen, builds the
 * UTF-8 name lists and the options record, and passes C callbacks that the library invokes during
 * the call. The callbacks receive no pointer to the wrapper, so CallUnzipLibrary records the
 * calling cUnzip in a module-wide ModuleState, and CurrentCall puts the earlier state back when
 * the call ends. Each callback converts texts and separators, raises the wrapper's signal, catches
 * every exception, and answers through its return value or the caller's buffer.
 */
#include "mUnzip.h"

#include <dlfcn.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "AppError.h"
#include "FileSystem.h"
#include "ProgramHandles.h"
#include "cUnzip.h"

namespace mUnzip {
namespace {

// Longest text read from an address the library hands over. Entry paths and
// overwrite questions may be long; method names are short.
constexpr size_t kPathCap = 32801;
constexpr size_t kMethodCap = 256;
// The longest password the library receives, whatever its buffer.
constexpr int kPasswordMax = 254;
// One slot is kept for the empty-string entry that ends a list.
constexpr int kMaxNames = VBUZ_NAME_SLOTS - 1;

// This is the state the callbacks share for one library call: the wrapper making it, and whether
// password requests have been given up.
struct ModuleState {
    cUnzip* current = nullptr;
    bool passwordCancelled = false;
};

ModuleState& State() {
    static ModuleState state;
    return state;
}

[[noreturn]] void Fail(int number, const QString& description) {
    throw AppError(number, description, ErrorSource());
}

// A loaded libvbuzip10.so, closed again when the call is over.
class Library {
public:
    // Existence is checked first, so a missing file is reported as kFileNotFound. RTLD_NOW
    // resolves the library's symbols at load, and RTLD_LOCAL keeps them from later loads.
    Library() {
        const QString path = LibraryPath();
        if (!fs_util::FileExists(path))
            Fail(AppError::kFileNotFound, QStringLiteral("File not found: %1").arg(path));
        handle_.reset(::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL));
        if (!handle_)
            Fail(AppError::kLibraryLoad, QStringLiteral("Error in loading DLL: %1")
                                             .arg(QString::fromLocal8Bit(::dlerror())));
    }

    template <typename Function>
    Function Export(const char* name) const {
        ::dlerror();
        void* symbol = ::dlsym(handle_.get(), name);
        if (!symbol)
            Fail(AppError::kEntryPointMissing, QStringLiteral("Can't find DLL entry point %1 in %2")
                                                   .arg(QLatin1String(name), LibraryPath()));
        return reinterpret_cast<Function>(symbol);
    }

private:
    handles::SharedObject handle_;
};

using SingleEntryUnzip = int32_t (*)(int32_t, const UnzipNameList*, int32_t, const UnzipNameList*,
                                     const UnzipOptions*, const UnzipCallbacks*);
using VersionFunction = void (*)(UnzipVersionInfo*);

// UTF-8 copies of the names and the list whose slots point into them.
class NameList {
public:
    NameList(int count, const QStringList& names) {
        // The count is checked against the slot limit before the list size, so too many names give
        // kOutOfRange even when the list is shorter.
        if (count > kMaxNames)
            Fail(AppError::kOutOfRange, QStringLiteral("Subscript out of range"));
        if (count < 0 || count > names.size())
            Fail(AppError::kInvalidCall, QStringLiteral("Invalid procedure call or argument"));
        bytes_.reserve(size_t(count));
        for (int i = 0; i < count; ++i) bytes_.push_back(names.at(i).toUtf8());
        list_ = std::make_unique<UnzipNameList>();
        // With count 2, slots 0 and 1 point at the names, slot 2 holds "", and every later slot is
        // null. The slots point into bytes_, so the list holds only while this object lives.
        std::fill(std::begin(list_->Names), std::end(list_->Names), nullptr);
        for (int i = 0; i < count; ++i) list_->Names[i] = bytes_[size_t(i)].constData();
        list_->Names[count] = "";
    }
    const UnzipNameList* get() const { return list_.get(); }

private:
    std::vector<QByteArray> bytes_;
    std::unique_ptr<UnzipNameList> list_;
};

// Makes `unzip` the current wrapper for one call and puts the previous state
// back however the call ends, so a call made from inside an event handler
// cannot leave the outer call's callbacks without their wrapper.
class CurrentCall {
public:
    // saved_ copies both fields, so the outer call's password flag is restored too.
    explicit CurrentCall(cUnzip& unzip) : saved_(State()) { State().current = &unzip; }
    CurrentCall(const CurrentCall&) = delete;
    CurrentCall& operator=(const CurrentCall&) = delete;
    ~CurrentCall() { State() = saved_; }

private:
    ModuleState saved_;
};

// Only spaces are removed; tabs and other whitespace stay.
QString TrimSpaces(const QString& text) {
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' ')) ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' ')) --last;
    return text.mid(first, last - first);
}

QString ReadText(const char* text, size_t cap) {
    if (!text) return QString();
    return QString::fromUtf8(text, qsizetype(::strnlen(text, cap)));
}

}  // namespace

QString ErrorSource() { return QStringLiteral("foliobind.Tessivar"); }

QString LibraryPath() { return fs_util::ProgramFolder() + QStringLiteral("/libvbuzip10.so"); }

cUnzip* CurrentUnzip() { return State().current; }

bool PasswordCancelled() { return State().passwordCancelled; }

int CallUnzipLibrary(cUnzip& unzip, const UnzipOptionsRecord& options, int includeCount,
                     const QStringList& includes, int excludeCount, const QStringList& excludes) {
    // The guard is made before the try, so the earlier state is restored on return and on every
    // exception.
    CurrentCall call(unzip);
    try {
        UnzipCallbacks callbacks{};
        callbacks.Print = &PrintCallback;
        callbacks.Sound = nullptr;
        callbacks.Replace = &ReplaceCallback;
        callbacks.Password = &PasswordCallback;
        callbacks.Message = &MessageCallback;
        callbacks.Service = &ServiceCallback;

        // The lists are built before the library is loaded, so a bad count fails without opening
        // it.
        const NameList includeList(includeCount, includes);
        const NameList excludeList(excludeCount, excludes);
        // The flag is reset for each call after the lists are built; CurrentCall restores the
        // outer call's value afterwards.
        State().passwordCancelled = false;

        // These must live until the library returns, since fields points into them.
        const QByteArray zipFile = options.zipFile.toUtf8();
        const QByteArray extractFolder = options.extractFolder.toUtf8();
        UnzipOptions fields = options.fields;
        fields.ZipFile = zipFile.constData();
        fields.ExtractFolder = extractFolder.constData();

        // The library is kept until the unzip function has returned and its callbacks are over.
        const Library library;
        const auto unzipFunction = library.Export<SingleEntryUnzip>("Wiz_SingleEntryUnzip");
        return unzipFunction(includeCount, includeList.get(), excludeCount, excludeList.get(),
                             &fields, &callbacks);
    } catch (const std::bad_alloc&) {
        Fail(AppError::kOutOfMemory, QStringLiteral("Out of memory"));
    }
}

void CallVersionFunction(UnzipVersionInfo& info) {
    const Library library;
    library.Export<VersionFunction>("UzpVersion2")(&info);
}

// Skips index 0 and returns one more than the 1-based position of the last separator it converted,
// or 1 if there is none: in "a/b/c.txt" the separators at indexes 1 and 3 give 5.
int ConvertSeparators(QString& text, QChar separator, QChar replacement) {
    int after = 1;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) != separator) continue;
        text[i] = replacement;
        after = int(i) + 2;
    }
    return after;
}

void SplitEntryPath(QString& path, QString& folder) {
    const qsizetype zero = path.indexOf(QChar(0));
    if (zero >= 0) path.truncate(zero);
    const int p = ConvertSeparators(path, QLatin1Char('/'), QDir::separator());
    // With no separator after the first character, the name stays whole and folder is left as the
    // caller passed it.
    if (p == 1) return;
    // For "a/b/c.txt", p is 5: folder takes the first 3 characters, "a/b", and the name starts at
    // index 4, "c.txt".
    folder = path.left(p - 2);
    path = path.mid(p - 1);
}

int32_t PrintCallback(const char* text, uint32_t length) {
    // Texts shorter than 2 or longer than 1023 bytes are ignored; the full length is decoded, with
    // no search for a terminator.
    if (!text || length < 2 || length > 1023) return 0;
    cUnzip* unzip = CurrentUnzip();
    if (!unzip) return 0;
    try {
        QString message = QString::fromUtf8(text, qsizetype(length));
        ConvertSeparators(message, QLatin1Char('/'), QDir::separator());
        unzip->RaiseProgress(message);
    } catch (...) {
        // A handler's failure stays on this side of the library.
    }
    return 0;
}

int32_t ReplaceCallback(const char* path) {
    // Starts at the keep answer, which stands when there is no wrapper or no handler changes it.
    int response = VBUZ_REPLACE_NO;
    cUnzip* unzip = CurrentUnzip();
    if (!unzip) return response;
    try {
        QString file = ReadText(path, kPathCap);
        ConvertSeparators(file, QLatin1Char('/'), QDir::separator());
        unzip->RaiseOverwritePrompt(file, response);
    } catch (...) {
    }
    return response;
}

int32_t PasswordCallback(char* buffer, int32_t bufferSize, const char*, const char*) {
    // Once requests are given up, the rest of the call's requests are refused without asking.
    if (State().passwordCancelled) return 1;
    cUnzip* unzip = CurrentUnzip();
    QString password;
    bool cancel = false;
    if (unzip) {
        try {
            unzip->RaisePasswordRequest(password, cancel);
        } catch (...) {
        }
    }
    const QString trimmed = TrimSpaces(password);
    // With no wrapper the password stays empty, so that case is refused here too; every refusal
    // gives up further requests.
    if (trimmed.isEmpty() || cancel || !buffer || bufferSize < 2) {
        State().passwordCancelled = true;
        return 1;
    }
    // Bytes, not characters: a password cut at a character count would lose
    // the tail of every non-ASCII password. The buffer's size bounds it too,
    // so the library's zero terminator survives.
    const QByteArray bytes = trimmed.toUtf8();
    // A 300-byte password into a 100-byte buffer copies min(300, 254, 99) = 99 bytes.
    const int count = std::min({int(bytes.size()), kPasswordMax, int(bufferSize) - 1});
    std::memcpy(buffer, bytes.constData(), size_t(count));
    return 0;
}

void MessageCallback(uint64_t, uint64_t size, int32_t ratio, int32_t month, int32_t day,
                     int32_t year, int32_t hour, int32_t minute, char, const char* path,
                     const char* method, uint32_t crc, char flags) {
    cUnzip* unzip = CurrentUnzip();
    if (!unzip) return;
    try {
        QString name = ReadText(path, kPathCap);
        QString folder;
        SplitEntryPath(name, folder);
        // Seconds are always 0; values outside a valid date give an invalid QDate.
        const QDateTime date(QDate(qint16(year), qint16(month), qint16(day)),
                             QTime(qint16(hour), qint16(minute), 0));
        const QString methodName = ReadText(method, kMethodCap);
        const bool encrypted = (static_cast<unsigned char>(flags) & VBUZ_ENTRY_ENCRYPTED) != 0;
        // The table holds 32-bit sizes; an entry beyond that reads as the
        // largest size rather than a wrapped, negative one.
        const qint32 size32 =
            qint32(std::min<uint64_t>(size, uint64_t(std::numeric_limits<qint32>::max())));
        unzip->AddDirectoryEntry(name, folder, date, size32, crc, encrypted, qint16(ratio),
                                 methodName);
    } catch (...) {
    }
}

int32_t ServiceCallback(const char* text, uint32_t length) {
    if (!text || length < 2 || length > 1023) return 0;
    cUnzip* unzip = CurrentUnzip();
    if (!unzip) return 0;
    bool cancel = false;
    try {
        // Unlike PrintCallback, the text ends at the first zero byte within length.
        QString notice = QString::fromUtf8(text, qsizetype(::strnlen(text, length)));
        // Converts the other way from PrintCallback: native separators become '/'.
        ConvertSeparators(notice, QDir::separator(), QLatin1Char('/'));
        unzip->RaiseCancel(notice, cancel);
    } catch (...) {
    }
    // A return of 1 asks the library to stop.
    return cancel ? 1 : 0;
}

}  // namespace mUnzip
