#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "ModalUi.h"

class QWidget;

// The common error report: a handler runs its steps through Step(), each with
// its line label; a failing step shows one "Application Error" box and the
// handler goes on with its next step.
class ErrorReport {
  public:
    // location is e.g. "Ravelin2021/08/31.Form1.Form_Load".
    ErrorReport(ModalUi& ui, QWidget* owner, QString location);

    // Runs one step; false when it failed (the report has then been shown).
    template <typename F>
    bool Step(int label, F&& step) {
        try {
            std::forward<F>(step)();
            return true;
        } catch (const std::exception& e) {
            Report(label, e);
            return false;
        } catch (...) {
            Report(label, QStringLiteral("Unknown failure"));
            return false;
        }
    }

    // Shows the report for a failure at a line label.
    void Report(int label, const std::exception& e);
    void Report(int label, const QString& description);

    // The exact text the report shows.
    static QString MessageText(const QString& description, const QString& location, int label);
    // The support address: a setting of the program, with our own default.
    static QString SupportAddress();

    static constexpr const char* kCaption = "Application Error";

  private:
    ModalUi& ui_;
    QWidget* owner_;
    QString location_;
};
