/*
 * Helpers that build ZIP archives, run programs as child processes and read back what they leave.
 * ArchiveBuilder only collects entries in File, FileFrom and Symlink, each returning itself for
 * chaining. Write alone creates the archive on disk and gives every entry its Unix type and
 * permission bits.
 */
#include "ToolkitTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace toolkit_test {

ArchiveBuilder& ArchiveBuilder::File(const std::string& name, const QByteArray& bytes,
                                     unsigned mode) {
    entries_.push_back({name, bytes, S_IFREG | mode});
    return *this;
}

ArchiveBuilder& ArchiveBuilder::FileFrom(const std::string& name, const QString& path,
                                         unsigned mode) {
    const QByteArray bytes = ReadAll(path);
    // A non-fatal expectation: the test goes on, and the entry is still added with empty data.
    EXPECT_FALSE(bytes.isEmpty()) << "cannot read " << path.toStdString();
    return File(name, bytes, mode);
}

ArchiveBuilder& ArchiveBuilder::Symlink(const std::string& name, const std::string& target) {
    entries_.push_back({name, QByteArray::fromStdString(target), S_IFLNK | 0777});
    return *this;
}

void ArchiveBuilder::Write(const QString& path) const {
    int error = 0;
    zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << "zip_open " << error;
    for (const Entry& entry : entries_) {
        // The 0 keeps libzip from freeing the buffer. The buffer belongs to entries_ and must stay
        // unchanged until zip_close reads it.
        zip_source_t* source = zip_source_buffer(zip, entry.bytes.constData(),
                                                 static_cast<zip_uint64_t>(entry.bytes.size()), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // zip_file_add leaves a refused source to its caller, so it is freed here before the
        // assertion ends the test.
        if (index < 0) zip_source_free(source);
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(zip);
        // Unix external attributes keep the mode in the high 16 bits: a 0644 file's mode 0100644
        // is stored as 0100644 << 16.
        ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0,
                                                   ZIP_OPSYS_UNIX, entry.mode << 16),
                  0);
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

QByteArray Manifest(const QString& name, const QString& version, const QString& abi,
                    const QString& module) {
    return QStringLiteral("name=%1\nversion=%2\nabi=%3\nmodule=%4\n")
        .arg(name, version, abi, module)
        .toUtf8();
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

RunResult RunProgram(const QString& program, const QStringList& arguments,
                     const QMap<QString, QString>& set) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = set.begin(); it != set.end(); ++it) {
        // A null QString removes the variable, while an empty but non-null one sets it to an empty
        // value.
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    RunResult result;
    result.started = process.waitForStarted();
    if (!result.started) return result;
    process.waitForFinished(-1);
    // A crash gives -1, since exitCode() only has meaning for a normal exit.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QStringList ListTree(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    // Sorted so that listings of the same tree compare equal whatever order the file system gave.
    paths.sort();
    return paths;
}

QStringList ProbeRecord(const QString& path) {
    QStringList pieces;
    const QByteArray bytes = ReadAll(path);
    qsizetype start = 0;
    // Each NUL ends a piece: "a\0\0b\0c" gives "a", "" and "b", and the unterminated "c" is
    // dropped. An unreadable file gives no pieces.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            pieces << QString::fromUtf8(bytes.mid(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

}  // namespace toolkit_test
