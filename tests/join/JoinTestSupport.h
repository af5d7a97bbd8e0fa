#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "ScopedEnv.h"

// What the deployment and join tests share: a private temporary folder as
// TEMP, the build's program folder (where the unzip library lies), and small
// file helpers.
namespace join_test {

// Points TEMP at a fresh folder and the program folder at the build's for the
// life of the object; puts back TEMP, the program folder and the current
// directory afterwards.
class Environment {
  public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    QString Temp() const { return temp_.path(); }
    bool IsValid() const { return temp_.isValid(); }

  private:
    QTemporaryDir temp_;
    ScopedEnv tempVariable_{"TEMP", temp_.path()};
    QString savedCurrent_;
};

// Another user's id for ownership tests; chown needs root, so those tests are
// skipped elsewhere.
inline constexpr uid_t kOtherUser = 65534;
bool CanChangeOwner();

void WriteFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600);
QByteArray ReadFile(const QString& path);
// lstat; false when the path is not there.
bool LinkStat(const QString& path, struct stat* st);
bool IsLink(const QString& path);
mode_t Mode(const QString& path);
void MakeFolder(const QString& path, mode_t mode = 0700);
void MakeLink(const QString& target, const QString& link);
void GiveToOtherUser(const QString& path);
// Names in a folder, hidden ones included.
QStringList Entries(const QString& folder);

// epubcheck's verdict on a book: true when it found nothing at all to say;
// *output holds what it said.
bool PassesEpubcheck(const QString& path, QString* output);

}  // namespace join_test
