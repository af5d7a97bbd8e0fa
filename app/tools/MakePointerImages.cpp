// Draws the program's pointer images at build time: the hand shown over push
// buttons ("HAND-M.CUR", hot spot at the fingertip) and the pointer shown while
// an entry of the list is dragged ("drag.ico"). Both carry a PNG image, which
// the icon and cursor formats allow and Qt's reader understands.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage DrawHand() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    // Index finger pointing up, three folded fingers, the palm and the thumb.
    hand.addRoundedRect(QRectF(9, 1, 5, 17), 2.5, 2.5);
    hand.addRoundedRect(QRectF(14, 9, 5, 11), 2.5, 2.5);
    hand.addRoundedRect(QRectF(19, 10, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(24, 11, 4, 10), 2, 2);
    hand.addRoundedRect(QRectF(9, 15, 19, 14), 4, 4);
    QPainterPath thumb;
    thumb.moveTo(10, 21);
    thumb.lineTo(4, 15);
    thumb.quadTo(2, 13, 4, 12);
    thumb.quadTo(6, 11, 8, 13);
    thumb.lineTo(11, 16);
    hand = hand.united(thumb).simplified();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(QColor(90, 90, 90), 0.8));
    p.drawLine(QPointF(14, 12), QPointF(14, 18));
    p.drawLine(QPointF(19, 12), QPointF(19, 18));
    p.drawLine(QPointF(24, 13), QPointF(24, 18));
    return img;
}

QImage DrawDrag() {
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A row of the list lifted between an up and a down arrow.
    p.setPen(QPen(QColor(20, 60, 140), 1.2));
    p.setBrush(QColor(210, 228, 255));
    p.drawRoundedRect(QRectF(3.5, 12.5, 25, 7), 2, 2);
    p.setPen(QPen(QColor(20, 60, 140), 1.0));
    p.drawLine(QPointF(7, 16), QPointF(24, 16));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 200));
    QPolygonF up{{16, 1}, {22, 9}, {10, 9}};
    QPolygonF down{{16, 31}, {22, 23}, {10, 23}};
    p.drawPolygon(up);
    p.drawPolygon(down);
    return img;
}

// type 1 = icon, 2 = cursor; for a cursor the two words after the colour
// count hold the hot spot instead of planes and bit depth.
QByteArray IconFile(const QImage& img, quint16 type, quint16 hotX, quint16 hotY) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    QByteArray out;
    auto put16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(v & 0xffff); put16(v >> 16); };
    put16(0);
    put16(type);
    put16(1);
    out.append(char(img.width() & 0xff)).append(char(img.height() & 0xff));
    out.append(char(0)).append(char(0));
    put16(type == 2 ? hotX : 1);
    put16(type == 2 ? hotY : 32);
    put32(static_cast<quint32>(png.size()));
    put32(6 + 16);
    out.append(png);
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size() && f.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_pointer_images HAND-M.CUR drag.ico\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!WriteFile(QString::fromLocal8Bit(argv[1]), IconFile(DrawHand(), 2, 11, 1)) ||
        !WriteFile(QString::fromLocal8Bit(argv[2]), IconFile(DrawDrag(), 1, 0, 0))) {
        std::fprintf(stderr, "make_pointer_images: cannot write the images\n");
        return 1;
    }
    return 0;
}
