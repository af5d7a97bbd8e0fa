#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A folder tree built by a test, removed with it. Paths are relative to the root.
class TempTree {
  public:
    TempTree();
    ~TempTree();

    QString Root() const { return dir_.path(); }
    QString Path(const QString& relative) const { return Root() + QLatin1Char('/') + relative; }

    // Creates the file (and its folders) with a little content.
    void File(const QString& relative);
    void Folder(const QString& relative);
    // A symbolic link at relative pointing to target (written as given).
    void Link(const QString& relative, const QString& target);
    void ReadOnly(const QString& relative);
    // Takes every permission from a folder; given back when the tree goes.
    void NoPermissions(const QString& relative);
    // Each of the relative paths, as full paths.
    QStringList Paths(const QStringList& relatives) const;

  private:
    QTemporaryDir dir_;
    QStringList locked_;
};

// Takes away, for the life of the object, the calling thread's power to ignore file
// permissions (root's DAC override), so that a folder without permissions cannot be
// listed even when the tests run as root. Nothing to do for other users.
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride();
    ~WithoutPermissionOverride();
    // False when the override could not be given up (then root still lists everything).
    bool Effective() const { return effective_; }

  private:
    bool restore_ = false;
    bool effective_ = true;
    unsigned int saved_[2] = {0, 0};
};
