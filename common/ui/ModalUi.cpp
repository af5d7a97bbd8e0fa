/*
 * Implements ModalUi with Qt's modal dialogs. Each call blocks until the user answers, then turns
 * the dialog's result into the interface's plain values: a bool, a text or a list, or empty on
 * cancel.
 */
#include "ModalUi.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

void QtModalUi::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                            Icon icon) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    // Carriage returns alone are the program's paragraph breaks; Qt wants line feeds.
    QString shown = text;
    // The pair is replaced before a lone '\r', so "\r\n" becomes one line break, not two.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(shown);
    // Exclamation maps to Qt's warning icon, Question to its question icon, and None to no icon.
    box.setIcon(icon == Icon::Exclamation ? QMessageBox::Warning
                : icon == Icon::Question  ? QMessageBox::Question
                                          : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool QtModalUi::AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Any result other than Yes gives false.
    return box.exec() == QMessageBox::Yes;
}

QString QtModalUi::InputBox(QWidget* owner, const QString& prompt, const QString& title,
                            const QString& defaultText) {
    QString shown = prompt;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    bool ok = false;
    const QString answer =
        QInputDialog::getText(owner, title, shown, QLineEdit::Normal, defaultText, &ok);
    // Cancelling gives an empty text, the same as accepting an empty field.
    return ok ? answer : QString();
}

QStringList QtModalUi::OpenFiles(QWidget* owner, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(owner, title, QString(), filter);
}

QString QtModalUi::BrowseForFolder(QWidget* owner, const QString& title,
                                   const QString& initialFolder) {
    QString folder =
        QFileDialog::getExistingDirectory(owner, title, initialFolder, QFileDialog::ShowDirsOnly);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // Trailing slashes are trimmed, but a lone "/" stays. A cancel returns an empty text, which
    // passes through unchanged.
    return folder;
}

void QtModalUi::OpenFolder(const QString& path) {
    // fromLocalFile builds a file URL from the path. Whether openUrl succeeded is not checked.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
