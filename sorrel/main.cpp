#include "sorrel/SorrelApp.h"

#include "platform/forms/SessionEnd.h"
#include "platform/forms/StartupProbe.h"
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    carddesk::InstallSessionEnd(app);
    // The dialog has run and ended: there is nothing left to do.
    return theApp.InitInstance() ? app.exec() : 0;
}
