#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    QProgressBar::setValue(0);
}

void ProgressBar::SetText(const QString& text) {
    text_ = text;
    QString format = text;
    // A percent sign would be read as a placeholder by the bar's format.
    format.replace(QLatin1Char('%'), QLatin1String("%%"));
    setFormat(format);
}

void ProgressBar::SetValue(double value) {
    value_ = value;
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    QProgressBar::setValue(static_cast<int>(std::lround(shown)));
}
