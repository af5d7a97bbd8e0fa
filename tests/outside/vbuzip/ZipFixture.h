#pragma once

#include <zip.h>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <ctime>
#include <deque>
#include <string>

// Writes small fixture archives with libzip, one entry per call.
class ZipBuilder {
public:
    // A fixed entry time (2021-08-31 10:20 local) so listings can be checked.
    static time_t FixtureTime();

    explicit ZipBuilder(const QString& path);
    ~ZipBuilder();
    ZipBuilder(const ZipBuilder&) = delete;
    ZipBuilder& operator=(const ZipBuilder&) = delete;

    // A file made on Unix with the given permission bits (file type added).
    ZipBuilder& File(const std::string& name, const std::string& data, bool deflate = true,
                     unsigned mode = 0644, time_t mtime = FixtureTime());
    ZipBuilder& Folder(const std::string& name);
    ZipBuilder& Link(const std::string& name, const std::string& target);
    // An entry encrypted with `method` (ZIP_EM_TRAD_PKWARE, ZIP_EM_AES_256...).
    ZipBuilder& Encrypted(const std::string& name, const std::string& data,
                          const std::string& password, zip_uint16_t method);
    // Writes the archive; false (and a message on stderr) when libzip fails.
    bool Close();

private:
    zip_int64_t Add(const std::string& name, const std::string& data);

    zip_t* zip_ = nullptr;
    std::deque<std::string> data_;
    bool failed_ = false;
};

QByteArray ReadWholeFile(const QString& path);
void WriteWholeFile(const QString& path, const QByteArray& data);
// Keeps the first `size` bytes of the file.
void TruncateFileTo(const QString& path, qint64 size);
// Overwrites the first occurrence of `find` in the file by `replace` (same length).
bool PatchFile(const QString& path, const QByteArray& find, const QByteArray& replace);
// Every file and link below `folder`, relative to it, except the fixture archive
// "fixture.zip" itself.
QSet<QString> FilesBelow(const QString& folder);
