#include <QApplication>
#include <QDir>
#include <cstdio>

#include "CommandLineBooks.h"
#include "FileList.h"
#include "Form1.h"
#include "ModalUi.h"

namespace {
QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}
}  // namespace

int main(int argc, char** argv) {
    // The whole line is read before a window exists: --help, --version and a usage error
    // answer on a terminal without a display. Qt's own options (-platform, -style ...) are
    // not taken from it; its environment variables (QT_QPA_PLATFORM ...) still work.
    const CommandLineBooks line = ParseCommandLine(Arguments(argc, argv), QDir::currentPath());
    switch (line.action) {
        case CommandLineBooks::Action::Help:
        case CommandLineBooks::Action::Version:
            Print(stdout, line.text);
            return 0;
        case CommandLineBooks::Action::UsageError:
            Print(stderr, line.text);
            return 2;
        case CommandLineBooks::Action::Run:
            break;
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Foliobind"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillfen.Foliobind"));
    QtModalUi ui;
    Form1 form(ui);
    form.SetEndProgramOnClose(true);
    form.Form_Load();
    form.show();
    for (const QString& missing : AddCommandLineBooks(*form.ListView1(), line.books))
        Print(stderr, QStringLiteral("foliobind: cannot find %1\n").arg(missing));
    return QApplication::exec();
}
