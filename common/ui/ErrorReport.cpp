/*
 * Shows one warning box per failed step, built from the failure's description, the handler's
 * location and the step's label.
 */
#include "ErrorReport.h"

#include "AppError.h"
#include "Settings.h"

ErrorReport::ErrorReport(ModalUi& ui, QWidget* owner, QString location)
    : ui_(ui), owner_(owner), location_(std::move(location)) {}

void ErrorReport::Report(int label, const std::exception& e) {
    // An AppError supplies its Description as a QString. The what() of any other exception is read
    // as local 8-bit text.
    if (auto* app = dynamic_cast<const AppError*>(&e)) {
        Report(label, app->Description());
    } else {
        Report(label, QString::fromLocal8Bit(e.what()));
    }
}

void ErrorReport::Report(int label, const QString& description) {
    ui_.ShowMessage(owner_, MessageText(description, location_, label),
                    QString::fromLatin1(kCaption), ModalUi::Icon::Exclamation);
}

QString ErrorReport::MessageText(const QString& description, const QString& location, int label) {
    return description + QLatin1String("\r\n") + QLatin1String("in ") + location +
           QLatin1String(" at line ") + QString::number(label) + QLatin1String("\r\r") +
           QLatin1String("Please email screenshot of this message to ") + SupportAddress();
}

// Read from the store on every report, so a changed value applies without a restart.
QString ErrorReport::SupportAddress() {
    // Never written by the program: a site may set it in the store to route reports.
    return settings::GetProgramSetting(QStringLiteral("SupportAddress"),
                                       QStringLiteral("support@foliobind.org"));
}
