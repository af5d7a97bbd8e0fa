#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <deque>
#include <string>
#include <vector>

// Helpers shared by the toolkit's tests: plug-in archives built in code and
// the toolkit's programs run as child processes.
namespace toolkit_test {

// Builds a ZIP archive entry by entry with libzip; names are written as given,
// hostile ones included.
class ArchiveBuilder {
  public:
    // Adds a file entry with Unix permissions `mode`.
    ArchiveBuilder& File(const std::string& name, const QByteArray& bytes, unsigned mode = 0644);
    // Adds a file entry holding the bytes of the file at `path`.
    ArchiveBuilder& FileFrom(const std::string& name, const QString& path, unsigned mode = 0644);
    // Adds a symbolic link entry pointing at `target`.
    ArchiveBuilder& Symlink(const std::string& name, const std::string& target);
    // Writes the archive to `path`; fails the current test when libzip refuses.
    void Write(const QString& path) const;

  private:
    struct Entry {
        std::string name;
        QByteArray bytes;
        unsigned mode;
    };
    std::vector<Entry> entries_;
};

// Gives back the text of a plugin.ini.
QByteArray Manifest(const QString& name, const QString& version, const QString& abi,
                    const QString& module);

// Gives back the bytes of a file, or an empty array when it cannot be read.
QByteArray ReadAll(const QString& path);

// What a finished child process left.
struct RunResult {
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` (no shell in between) and waits for it. The
// environment is this process's with `set` applied; a value that is a null
// QString removes the variable.
RunResult RunProgram(const QString& program, const QStringList& arguments,
                     const QMap<QString, QString>& set);

// Gives back the paths of every file and folder below `folder` (links not followed).
QStringList ListTree(const QString& folder);

// Gives back the texts of the NUL-terminated pieces the probe plug-in wrote.
QStringList ProbeRecord(const QString& path);

}  // namespace toolkit_test
