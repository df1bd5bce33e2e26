#include "SorrelApp.h"

#include <QApplication>
#include "SessionEnd.h"
#include "StartupProbe.h"
#include "StylePictures.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    carddesk::InstallStylePictures(app);
    carddesk::InstallSessionEnd(app);
    // The dialog has run and ended: there is nothing left to do.
    return theApp.InitInstance() ? app.exec() : 0;
}
