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
    // The bar paints text(), which is ours: the text shows exactly as given. Qt's own
    // format would read "%p", "%v" and "%m" in a book's file name as placeholders, and
    // has no escape for a percent sign.
    update();
}

void ProgressBar::SetValue(double value) {
    value_ = value;
    const double shown = std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
    QProgressBar::setValue(static_cast<int>(std::lround(shown)));
}
