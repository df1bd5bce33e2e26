#include "manual_form.h"

#include <QApplication>
#include "StartupProbe.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    QApplication::setApplicationName(QStringLiteral("wren"));
    manual_form form;
    form.show();
    return QApplication::exec();
}
