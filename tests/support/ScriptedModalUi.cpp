/*
 * Stands in for every modal dialog in tests. Each call first appends what would have been shown to
 * shown, runs onShow, and then returns the next scripted answer of its kind. Messages and
 * MessageTexts filter that record down to plain messages.
 */
#include "ScriptedModalUi.h"

void ScriptedModalUi::Record(Shown s) {
    shown.push_back(s);
    // onShow receives the element already stored, so a handler sees the record in shown.
    if (onShow) onShow(shown.back());
}

std::vector<ScriptedModalUi::Shown> ScriptedModalUi::Messages() const {
    std::vector<Shown> out;
    for (const auto& s : shown)
        if (s.kind == Shown::Kind::Message) out.push_back(s);
    return out;
}

QStringList ScriptedModalUi::MessageTexts() const {
    QStringList out;
    for (const auto& s : Messages()) out << s.text;
    return out;
}

void ScriptedModalUi::ShowMessage(QWidget*, const QString& text, const QString& caption,
                                  Icon icon) {
    Record({Shown::Kind::Message, text, caption, icon, {}});
}

bool ScriptedModalUi::AskYesNo(QWidget*, const QString& text, const QString& caption) {
    Record({Shown::Kind::Question, text, caption, Icon::None, {}});
    // Answers are taken from the front in queue order. With none left the question counts as No,
    // and InputBox, OpenFiles and BrowseForFolder likewise return empty values.
    if (yesNoAnswers.empty()) return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

QString ScriptedModalUi::InputBox(QWidget*, const QString& prompt, const QString& title,
                                  const QString& defaultText) {
    Record({Shown::Kind::Input, prompt, title, Icon::None, defaultText});
    if (inputAnswers.empty()) return QString();
    QString answer = inputAnswers.front();
    inputAnswers.pop_front();
    return answer;
}

QStringList ScriptedModalUi::OpenFiles(QWidget*, const QString& title, const QString& filter) {
    // The title fills both text and caption and the filter goes to extra, so tests can match
    // either field.
    Record({Shown::Kind::OpenFiles, title, title, Icon::None, filter});
    if (openFilesAnswers.empty()) return {};
    QStringList answer = openFilesAnswers.front();
    openFilesAnswers.pop_front();
    return answer;
}

QString ScriptedModalUi::BrowseForFolder(QWidget*, const QString& title,
                                         const QString& initialFolder) {
    Record({Shown::Kind::BrowseFolder, title, title, Icon::None, initialFolder});
    if (folderAnswers.empty()) return QString();
    QString answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

void ScriptedModalUi::OpenFolder(const QString& path) {
    Record({Shown::Kind::OpenFolder, path, {}, Icon::None, {}});
}
