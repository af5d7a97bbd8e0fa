#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "ModalUi.h"

// Scripted answers for every modal interaction, and a record of what was shown.
class ScriptedModalUi : public ModalUi {
  public:
    struct Shown {
        enum class Kind { Message, Question, Input, OpenFiles, BrowseFolder, OpenFolder };
        Kind kind;
        QString text;     // message, prompt, dialog title or folder opened
        QString caption;  // caption or title
        Icon icon = Icon::None;
        QString extra;  // input default, dialog filter or initial folder
    };

    std::deque<bool> yesNoAnswers;     // default when empty: No
    std::deque<QString> inputAnswers;  // default when empty: cancel (empty)
    std::deque<QStringList> openFilesAnswers;
    std::deque<QString> folderAnswers;
    // Runs while a message box would be open (e.g. to check state mid-handler).
    std::function<void(const Shown&)> onShow;

    std::vector<Shown> shown;

    std::vector<Shown> Messages() const;
    QStringList MessageTexts() const;

    void ShowMessage(QWidget*, const QString& text, const QString& caption, Icon icon) override;
    bool AskYesNo(QWidget*, const QString& text, const QString& caption) override;
    QString InputBox(QWidget*, const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QStringList OpenFiles(QWidget*, const QString& title, const QString& filter) override;
    QString BrowseForFolder(QWidget*, const QString& title, const QString& initialFolder) override;
    void OpenFolder(const QString& path) override;

  private:
    void Record(Shown s);
};
