/*
 * Records which sample books sit in the program's Samples folder and later adds the recorded ones
 * that still exist to the book list. RecordSampleFiles joins the full paths with '|', scrambles
 * them under kSnapshotKey and stores them as the "Snapshot" program setting. LoadSampleFiles reads
 * that setting, unscrambles it with the same key and splits it. Both directions go through
 * ShiftBytes.
 */
#include "SampleFiles.h"

#include "AddFolder.h"
#include "Events.h"
#include "FileList.h"
#include "FileSystem.h"
#include "ModalUi.h"
#include "Settings.h"

namespace {

// Separates the paths in the record; loading splits on this same character.
constexpr char kRecordSeparator = '|';

// Walks text and key together; shift(a, b) gives the new byte. The key restarts when used
// up; an empty key shifts by nothing.
template <typename Shift>
QByteArray ShiftBytes(const QByteArray& bytes, const QByteArray& key, Shift shift) {
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype p = 0;
    for (const char byte : bytes) {
        // A long record must not freeze the window while it is worked through.
        DoEvents();
        const int a = static_cast<unsigned char>(byte);
        const int b = key.isEmpty() ? 0 : static_cast<unsigned char>(key.at(p));
        // With a 3-byte key, p runs 0, 1, 2, 0, ..., so the fourth text byte pairs with key byte 0
        // again.
        if (!key.isEmpty()) p = (p + 1) % key.size();
        out.append(static_cast<char>(shift(a, b)));
    }
    return out;
}

}  // namespace

QString SampleFolder() { return fs_util::ProgramFolder() + QLatin1String("/Samples/"); }

QByteArray ScrambleBytes(const QByteArray& bytes, const QByteArray& key) {
    return ShiftBytes(bytes, key, [](int a, int b) {
        int v = a + b;
        // Wrapping by 255 keeps nonzero results in 1..255: 200 with key byte 100 gives 300 - 255 =
        // 45.
        if (v > 255) v -= 255;
        return v;
    });
}

QByteArray UnscrambleBytes(const QByteArray& bytes, const QByteArray& key) {
    return ShiftBytes(bytes, key, [](int a, int b) {
        int v = a - b;
        // Undoes the wrap: 45 with key byte 100 gives -55 + 255 = 200.
        if (v < 1) v += 255;
        return v;
    });
}

QString ScrambleText(const QString& text, const QString& key) {
    // One character per byte, codes 1 to 255: Latin-1 holds exactly those.
    return QString::fromLatin1(ScrambleBytes(text.toUtf8(), key.toUtf8()));
}

QString UnscrambleText(const QString& text, const QString& key) {
    // Latin-1 turns each character back into the single byte ScrambleText made, and UTF-8 rebuilds
    // the text once the shifts are undone.
    return QString::fromUtf8(UnscrambleBytes(text.toLatin1(), key.toUtf8()));
}

void RecordSampleFiles() {
    // Each name gets SampleFolder() in front, which already ends in '/', so the record holds full
    // paths.
    QStringList paths;
    for (const QString& name :
         ListFiles(fs_util::ProgramFolder() + QLatin1String("/Samples"), QStringLiteral("*.*")))
        paths << SampleFolder() + name;
    // An empty folder joins to an empty text and is stored empty. RecordSampleFilesWhenMissing
    // counts that as missing and records again on every load.
    settings::SaveProgramSetting(
        QStringLiteral("Snapshot"),
        ScrambleText(paths.join(QLatin1Char(kRecordSeparator)), QString::fromLatin1(kSnapshotKey)));
}

void RecordSampleFilesWhenMissing() {
    if (settings::GetProgramSetting(QStringLiteral("Snapshot"), QString()).isEmpty())
        RecordSampleFiles();
}

void LoadSampleFiles(ModalUi& ui, QWidget* owner, FileList& list, const QString& applicationTitle) {
    // A missing record reads as "False", which unscrambles to no existing path.
    const QString plain = UnscrambleText(
        settings::GetProgramSetting(QStringLiteral("Snapshot"), QStringLiteral("False")),
        QString::fromLatin1(kSnapshotKey));
    // Splitting an empty text would give one empty part, so an empty record yields no parts.
    const QStringList parts =
        plain.isEmpty() ? QStringList() : plain.split(QLatin1Char(kRecordSeparator));
    for (const QString& part : parts) {
        if (fs_util::PathExists(part) && !list.ListContains(part)) list.AddListEntry(part);
    }
    if (ui.AskYesNo(owner,
                    QStringLiteral("Would you like this software to open the folder where these "
                                   "sample files are stored (so that you can view them before "
                                   "working with them)?"),
                    applicationTitle))
        ui.OpenFolder(SampleFolder());
}

QString HelpMessageText() {
    return QStringLiteral(
        "If the software does not produce results, you may need to download and install the "
        "latest .NET Framework found at: https://www.foliobind.org/requirements\r\r"
        "Questions? Please contact Team Quillfen at https://www.foliobind.org/contact");
}

void ShowHelpMessage(ModalUi& ui, QWidget* owner, const QString& applicationTitle) {
    // The "\r\r" in the text is turned into a blank line by ShowMessage.
    ui.ShowMessage(owner, HelpMessageText(), applicationTitle, ModalUi::Icon::None);
}
