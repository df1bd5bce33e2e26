#include "finch/mHexEdit.h"

#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "finch/mdlBase.h"

#include "art/Art.h"

#include "platform/forms/SessionEnd.h"
#include "platform/forms/StartupProbe.h"
#include <QApplication>

namespace mHexEdit {

int Main(int &argc, char **argv, const finch::Edition &edition)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    QApplication::setApplicationName(edition.programName);
    QApplication::setWindowIcon(carddesk::ProgramIcon(edition.programName));

    int code = 0;
    {
        finch::frmMain form(edition);
        // The program ends with its main window, not with the last window
        // shown: a message box closed while the main window sits hidden in
        // the notification area must not end it.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&form, &finch::frmMain::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        if (form.Form_Load()) {
            carddesk::InstallSessionEnd(app, &form);
            form.show();
            code = QApplication::exec();
        }
    }
    // The icon goes with the application, not after it.
    mdlBase::SetTrayHost(nullptr);
    return code;
}

}  // namespace mHexEdit
