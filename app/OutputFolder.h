#pragma once

#include <QString>

class ModalUi;
class QLineEdit;
class QWidget;

// The output folder: the text of the main window's box, typed or picked.

// The error report location of the "..." button.
inline constexpr const char* kOutputFolderButtonLocation =
    "Ravelin2021/08/31.Form1.PushButton9_Click";

// The work of the "..." button, under its own error report: opens the folder picker at
// "LastFolderDot", remembers the choice there and puts it in the box with a trailing
// separator. Cancelling changes nothing.
void PickOutputFolder(ModalUi& ui, QWidget* owner, QLineEdit& box);

// Every change of the box, typed or set by the program, is stored at once as "Text1".
// A store that cannot be written is passed over: this handler has no report of its own.
void StoreOutputFolderText(const QString& text);
