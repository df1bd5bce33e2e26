#include "manual_form.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wren"));
    manual_form form;
    form.show();
    return QApplication::exec();
}
