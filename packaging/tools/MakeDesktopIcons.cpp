// Draws the program's icon into a hicolor icon tree at build time, from the same
// artwork the window uses, so the menu entry and the window show one picture.
// Usage: make_desktop_icons FOLDER ICON-NAME SIZE...
// writes FOLDER/<SIZE>x<SIZE>/apps/ICON-NAME.png for each size.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "Artwork.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_desktop_icons FOLDER ICON-NAME SIZE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "make_desktop_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QLatin1Char('/') + name + QLatin1String(".png");
        const QPixmap pixmap = artwork::ProgramIconPixmap(size);
        if (!QDir().mkpath(folder) || pixmap.size() != QSize(size, size) ||
            !pixmap.save(file, "PNG")) {
            std::fprintf(stderr, "make_desktop_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
