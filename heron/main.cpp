#include "Tern.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("heron"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/heron.svg")));
    Tern tern;
    tern.show();
    return app.exec();
}
