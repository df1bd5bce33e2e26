#include "wren/manual_form.h"

#include "platform/forms/SessionEnd.h"
#include "platform/forms/StartupProbe.h"
#include "platform/forms/StylePictures.h"
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    carddesk::InstallStylePictures(app);
    QApplication::setApplicationName(QStringLiteral("wren"));
    // Taken over before the form is built: building it may already show a
    // message box (an encoder's port that cannot be opened).
    carddesk::InstallSessionEnd(app);
    manual_form form;
    carddesk::InstallSessionEnd(app, &form);
    if (carddesk::SessionEnding())
        return 0;
    form.show();
    return QApplication::exec();
}
