#include "sorrel/SorrelApp.h"

#include "platform/forms/SessionEnd.h"
#include "platform/forms/StartupProbe.h"
#include "platform/forms/StylePictures.h"
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    carddesk::InstallStylePictures(app);
    carddesk::InstallSessionEnd(app);
    // The dialog has run and ended: there is nothing left to do.
    return theApp.InitInstance() ? app.exec() : 0;
}
