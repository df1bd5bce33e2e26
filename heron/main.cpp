#include "Tern.h"

#include <QApplication>
#include <QIcon>
#include "StartupProbe.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    QApplication::setApplicationName(QStringLiteral("heron"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/heron.svg")));
    Tern tern;
    tern.show();
    return app.exec();
}
