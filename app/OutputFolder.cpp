#include "OutputFolder.h"

#include <QLineEdit>

#include "ErrorReport.h"
#include "ModalUi.h"
#include "Settings.h"

namespace {}  // namespace

void PickOutputFolder(ModalUi& ui, QWidget* owner, QLineEdit& box) {
    ErrorReport report(ui, owner, QString::fromLatin1(kOutputFolderButtonLocation));
    // Read afresh at every press: the store holds the only lasting copy.
    QString lastFolder;
    QString folder;
    report.Step(100, [&] {
        lastFolder = settings::GetProgramSetting(QStringLiteral("LastFolderDot"), QString());
    });
    report.Step(100, [&] {
        folder = ui.BrowseForFolder(owner, QStringLiteral("Please select folder:"), lastFolder);
    });
    bool cancelled = false;
    report.Step(102, [&] { cancelled = folder.isEmpty(); });
    if (cancelled) return;
    // The root comes back as "/", already ending in a separator: no second one.
    const bool endsInSeparator = folder.endsWith(QLatin1Char('/'));
    report.Step(104, [&] {
        lastFolder = folder;
        settings::SaveProgramSetting(QStringLiteral("LastFolderDot"), folder);
    });
    if (endsInSeparator) {
        report.Step(108, [&] { box.setText(folder); });
    } else {
        report.Step(106, [&] { box.setText(folder + QLatin1Char('/')); });
    }
}

void StoreOutputFolderText(const QString& text) {
    try {
        settings::SaveProgramSetting(QStringLiteral("Text1"), text);
    } catch (...) {
        // A change handler has no error report, and an exception must not leave a Qt slot.
    }
}
