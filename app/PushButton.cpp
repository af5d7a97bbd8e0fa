/*
 * Draws a push button that can show a picture centred above its word-wrapped caption. Setting a
 * picture switches paintEvent from the standard drawing to a custom one. The custom drawing paints
 * only the style's bevel, then lays out the picture and the text itself.
 */
#include "PushButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

PushButton::PushButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}

void PushButton::SetPictureAboveCaption(const QIcon& picture, QSize size) {
    pictureAbove_ = true;
    picture_ = picture;
    pictureSize_ = size;
    update();
}

void PushButton::paintEvent(QPaintEvent* event) {
    if (!pictureAbove_) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Clearing the text and icon makes the style draw only the button's frame and background.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QRect area = rect().adjusted(3, 4, -3, -4);
    const QFontMetrics metrics(font());
    const QRect textBounds =
        metrics.boundingRect(area, Qt::AlignHCenter | Qt::TextWordWrap, text());
    const int total = pictureSize_.height() + 4 + textBounds.height();
    // The picture, a 4-pixel gap and the wrapped text are centred as one block in the inset area,
    // pinned to its top when too tall. An 80-pixel-high button leaves 72 pixels, so a 66-pixel
    // block starts at 4 + 3 = 7.
    const int top = area.top() + qMax(0, (area.height() - total) / 2);
    const QRect pictureRect(area.center().x() - pictureSize_.width() / 2, top, pictureSize_.width(),
                            pictureSize_.height());
    picture_.paint(&painter, pictureRect, Qt::AlignCenter,
                   isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // The caption starts 5 pixels below the picture's bottom(), which is its last row, leaving a
    // 4-pixel gap.
    const QRect textRect(area.left(), pictureRect.bottom() + 5, area.width(),
                         area.bottom() - pictureRect.bottom() - 4);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}
