#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every modal interaction of the program goes through this interface: the real
// program shows Qt dialogs, tests script the answers and record what was shown.
class ModalUi {
  public:
    enum class Icon { None, Exclamation, Question };

    virtual ~ModalUi() = default;

    // A message box with an OK button only.
    virtual void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                             Icon icon) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) = 0;
    // A one-line input box; the typed text, or empty when cancelled.
    virtual QString InputBox(QWidget* owner, const QString& prompt, const QString& title,
                             const QString& defaultText) = 0;
    // The file-open dialog with multiple selection; the chosen paths in the
    // dialog's order, or none when cancelled.
    virtual QStringList OpenFiles(QWidget* owner, const QString& title, const QString& filter) = 0;
    // The folder picker; the chosen folder (no trailing separator except "/"),
    // or empty when cancelled.
    virtual QString BrowseForFolder(QWidget* owner, const QString& title,
                                    const QString& initialFolder) = 0;
    // Opens a folder in the desktop's file manager; the result is not examined.
    virtual void OpenFolder(const QString& path) = 0;
};

// The real dialogs.
class QtModalUi : public ModalUi {
  public:
    void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                     Icon icon) override;
    bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) override;
    QString InputBox(QWidget* owner, const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QStringList OpenFiles(QWidget* owner, const QString& title, const QString& filter) override;
    QString BrowseForFolder(QWidget* owner, const QString& title,
                            const QString& initialFolder) override;
    void OpenFolder(const QString& path) override;
};
