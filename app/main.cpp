#include <QApplication>

#include "Form1.h"
#include "ModalUi.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Foliobind"));
    QtModalUi ui;
    Form1 form(ui);
    form.SetEndProgramOnClose(true);
    form.Form_Load();
    form.show();
    return QApplication::exec();
}
