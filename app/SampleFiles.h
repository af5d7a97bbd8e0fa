#pragma once

#include <QByteArray>
#include <QString>

class FileList;
class ModalUi;
class QWidget;

// The sample books beside the program and the help message. Which books are in
// "Samples" is recorded once, scrambled, in the settings value "Snapshot"; the
// sample button adds the recorded books that still exist.

// The error report locations of the sample and help buttons.
inline constexpr const char* kSampleButtonLocation = "Ravelin2021/08/31.Form1.PushButton7_Click";
inline constexpr const char* kHelpButtonLocation = "Ravelin2021/08/31.Form1.PushButton8_Click";

// The key both directions of the record's scrambling use.
inline constexpr const char* kSnapshotKey = "marigold";

// The sample folder, ending in a separator.
QString SampleFolder();

// The byte-level scrambling: each byte shifted up by the next key byte, wrapping by 255
// (250 with key byte 10 gives 5), and back. The key's bytes are used in turn.
QByteArray ScrambleBytes(const QByteArray& bytes, const QByteArray& key);
QByteArray UnscrambleBytes(const QByteArray& bytes, const QByteArray& key);

// Shifts each UTF-8 byte of the text up by the next key byte, wrapping by 255 (not 256),
// and gives back one character per byte (codes 1 to 255). Lets pending events run per byte.
QString ScrambleText(const QString& text, const QString& key);
// Reverses ScrambleText: any text without a NUL comes back unchanged. Characters above
// 255, which ScrambleText never makes, are taken as "?".
QString UnscrambleText(const QString& text, const QString& key);

// Stores the scrambled list of the sample folder's files as "Snapshot" (empty when there
// are none); raises AppError when the store cannot be written.
void RecordSampleFiles();
// The load sequence's sample step: records the samples when "Snapshot" is missing or empty.
void RecordSampleFilesWhenMissing();

// The work of "Load Sample/Example Files": appends every recorded sample that exists and
// is not listed yet, then asks whether to open the sample folder in the file manager.
// Raises on failure; the entries added before it stay.
void LoadSampleFiles(ModalUi& ui, QWidget* owner, FileList& list, const QString& applicationTitle);

// The help message's text, with our own web addresses.
QString HelpMessageText();
// Shows the help message with an OK button, captioned with the application title.
void ShowHelpMessage(ModalUi& ui, QWidget* owner, const QString& applicationTitle);
