/*
 * Creates the Qt application before any widget, builds the single Tern window and hands control to
 * the event loop; if the session is already ending, it returns 0 without showing the window.
 */
#include "art/Art.h"
#include "heron/Tern.h"

#include "platform/forms/SessionEnd.h"
#include "platform/forms/StartupProbe.h"
#include <QApplication>
#include <QIcon>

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
