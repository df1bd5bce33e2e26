#include "Art.h"
#include "Tern.h"

#include <QApplication>
#include <QIcon>
#include "SessionEnd.h"
#include "StartupProbe.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    QApplication::setApplicationName(QStringLiteral("heron"));
    QApplication::setWindowIcon(carddesk::ProgramIcon(QStringLiteral("heron")));
    carddesk::InstallSessionEnd(app);
    Tern tern;
    carddesk::InstallSessionEnd(app, &tern);
    if (carddesk::SessionEnding())
        return 0;
    tern.show();
    return app.exec();
}
