/*
 * Paints the program's icon and the arrow pictures with QPainter at run time, each on a pixmap
 * that starts out transparent. The public functions hand these pixmaps out either as one pixmap or
 * wrapped in a QIcon.
 */
#include "Artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace artwork {
namespace {

QPixmap DrawProgramIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate below lies on a 64-unit grid that this scale maps onto the requested size.
    // At size 16 the factor is 0.25, so a 24-unit cover becomes 6 pixels wide.
    p.scale(size / 64.0, size / 64.0);
    // Two book covers side by side, joined by one spine clasp.
    p.setPen(QPen(QColor(20, 50, 110), 2));
    p.setBrush(QColor(47, 99, 181));
    p.drawRoundedRect(QRectF(6, 10, 24, 44), 3, 3);
    p.setBrush(QColor(212, 122, 40));
    p.drawRoundedRect(QRectF(34, 10, 24, 44), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRect(QRectF(11, 18, 14, 3));
    p.drawRect(QRectF(11, 24, 10, 2));
    p.drawRect(QRectF(39, 18, 14, 3));
    p.drawRect(QRectF(39, 24, 10, 2));
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(QRectF(25, 26, 14, 12), 3, 3);
    return pm;
}

QPixmap DrawArrow(bool up) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(16, 2);
    arrow.lineTo(30, 17);
    arrow.lineTo(21, 17);
    arrow.lineTo(21, 30);
    arrow.lineTo(11, 30);
    arrow.lineTo(11, 17);
    arrow.lineTo(2, 17);
    arrow.closeSubpath();
    // A down arrow mirrors the up path vertically, with y becoming 32 minus y, so the tip at y 2
    // lands at y 30.
    if (!up) {
        QTransform flip;
        flip.translate(0, 32);
        flip.scale(1, -1);
        arrow = flip.map(arrow);
    }
    QLinearGradient fill(0, 0, 32, 32);
    fill.setColorAt(0, QColor(90, 150, 240));
    fill.setColorAt(1, QColor(20, 70, 180));
    p.setPen(QPen(QColor(15, 45, 120), 1.2));
    p.setBrush(fill);
    p.drawPath(arrow);
    return pm;
}

}  // namespace

QIcon ProgramIcon() {
    QIcon icon;
    // Several sizes go into one icon so Qt can pick the pixmap nearest to each place it is shown,
    // instead of scaling a single one.
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawProgramIcon(size));
    return icon;
}

QPixmap ProgramIconPixmap(int size) { return DrawProgramIcon(size); }

QIcon BlueArrow(bool up) { return QIcon(DrawArrow(up)); }

}  // namespace artwork
