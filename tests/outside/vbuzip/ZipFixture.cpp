/*
 * Builds small ZIP archives with libzip for tests, and offers helpers to read, patch, cut and list
 * files. A ZipBuilder opens its archive when constructed. Each File, Folder, Link or Encrypted
 * call adds one entry with its Unix mode and time. Close writes everything and returns false if
 * any step failed. Entry bytes stay in the builder until Close, because libzip reads them only
 * then.
 */
#include "ZipFixture.h"

#include <QDir>
#include <QDirIterator>

#include <sys/stat.h>

#include <QFile>
#include <cstdio>

time_t ZipBuilder::FixtureTime() {
    struct tm local {};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 7;
    local.tm_mday = 31;
    local.tm_hour = 10;
    local.tm_min = 20;
    // With tm_isdst at -1, mktime works out daylight saving itself, so the same local wall time
    // comes back in any season.
    local.tm_isdst = -1;
    return mktime(&local);
}

ZipBuilder::ZipBuilder(const QString& path) {
    int error = 0;
    // ZIP_TRUNCATE empties any archive already at the path. On failure zip_ stays null and every
    // later call returns early.
    zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip_) {
        std::fprintf(stderr, "zip_open %s failed: %d\n", qPrintable(path), error);
        failed_ = true;
    }
}

ZipBuilder::~ZipBuilder() {
    // A builder that was never closed, or whose close failed, drops its pending entries here
    // instead of writing them.
    if (zip_) zip_discard(zip_);
}

zip_int64_t ZipBuilder::Add(const std::string& name, const std::string& data) {
    if (!zip_) return -1;
    // The deque keeps each stored string in place as more are appended, so the buffer handed to
    // libzip stays valid until zip_close reads it.
    data_.push_back(data);
    zip_source_t* source = zip_source_buffer(zip_, data_.back().data(), data_.back().size(), 0);
    const zip_int64_t index =
        source ? zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        // zip_file_add takes ownership of the source only on success, so after a failure it is
        // freed here.
        if (source) zip_source_free(source);
        std::fprintf(stderr, "adding %s failed: %s\n", name.c_str(), zip_strerror(zip_));
        failed_ = true;
    }
    return index;
}

ZipBuilder& ZipBuilder::File(const std::string& name, const std::string& data, bool deflate,
                             unsigned mode, time_t mtime) {
    const zip_int64_t index = Add(name, data);
    if (index < 0) return *this;
    zip_set_file_compression(zip_, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             deflate ? 9 : 0);
    // The Unix mode goes in the high 16 bits of the external attributes; for mode 0644 that is
    // (S_IFREG | 0644) << 16.
    zip_file_set_external_attributes(zip_, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(S_IFREG | mode) << 16);
    zip_file_set_mtime(zip_, zip_uint64_t(index), mtime, 0);
    return *this;
}

ZipBuilder& ZipBuilder::Folder(const std::string& name) {
    if (!zip_) return *this;
    const zip_int64_t index = zip_dir_add(zip_, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        failed_ = true;
        return *this;
    }
    zip_file_set_external_attributes(zip_, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(S_IFDIR | 0755) << 16);
    zip_file_set_mtime(zip_, zip_uint64_t(index), FixtureTime(), 0);
    return *this;
}

ZipBuilder& ZipBuilder::Link(const std::string& name, const std::string& target) {
    const zip_int64_t index = Add(name, target);
    if (index < 0) return *this;
    // The link's target path is its data and is stored uncompressed. S_IFLNK marks the entry as a
    // symlink, and no entry time is set.
    zip_set_file_compression(zip_, zip_uint64_t(index), ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(zip_, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                     zip_uint32_t(S_IFLNK | 0777) << 16);
    return *this;
}

ZipBuilder& ZipBuilder::Encrypted(const std::string& name, const std::string& data,
                                  const std::string& password, zip_uint16_t method) {
    const zip_int64_t index = Add(name, data);
    if (index < 0) return *this;
    zip_file_set_mtime(zip_, zip_uint64_t(index), FixtureTime(), 0);
    if (zip_file_set_encryption(zip_, zip_uint64_t(index), method, password.c_str()) != 0) {
        std::fprintf(stderr, "encrypting %s failed: %s\n", name.c_str(), zip_strerror(zip_));
        failed_ = true;
    }
    return *this;
}

bool ZipBuilder::Close() {
    if (!zip_) return false;
    if (zip_close(zip_) != 0) {
        std::fprintf(stderr, "zip_close failed: %s\n", zip_strerror(zip_));
        return false;
    }
    // zip_ is cleared only after a successful close, so the destructor does not discard a written
    // archive. A failure in any earlier entry still makes the result false.
    zip_ = nullptr;
    return !failed_;
}

QByteArray ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

void WriteWholeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data);
}

void TruncateFileTo(const QString& path, qint64 size) { QFile::resize(path, size); }

bool PatchFile(const QString& path, const QByteArray& find, const QByteArray& replace) {
    QByteArray bytes = ReadWholeFile(path);
    const qsizetype at = bytes.indexOf(find);
    // The lengths must match so that every later byte keeps its offset; PatchFile(p, "abc", "xyz")
    // overwrites only the first "abc".
    if (at < 0 || find.size() != replace.size()) return false;
    bytes.replace(at, replace.size(), replace);
    WriteWholeFile(path, bytes);
    return true;
}

QSet<QString> FilesBelow(const QString& folder) {
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(folder).relativeFilePath(it.next());
        // The test is on the path relative to folder, so only a top-level fixture.zip is skipped;
        // sub/fixture.zip is kept.
        if (path != QLatin1String("fixture.zip")) files.insert(path);
    }
    return files;
}
