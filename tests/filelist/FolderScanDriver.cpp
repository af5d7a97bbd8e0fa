// Scans one folder tree through AddFolderTree into a file list, as the button does, and
// prints the number of entries and the seconds taken: folder_scan_driver TREE [PATTERN].
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "AddFolder.h"
#include "FileList.h"
#include "ModalUi.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [PATTERN]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString tree = QString::fromLocal8Bit(argv[1]);
    const QString pattern = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("*.epub");
    QtModalUi ui;
    FileList list;
    list.show();
    QElapsedTimer timer;
    timer.start();
    AddFolderTree(tree, pattern, list, ui, &list);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%d %.6f\n", list.Count(), seconds);
    return 0;
}
