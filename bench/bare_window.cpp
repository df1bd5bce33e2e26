// A bare Qt Widgets window: what start-up time and memory of the programs are
// compared against.
#include "StartupProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    carddesk::InstallStartupProbe(app);
    QWidget w;
    w.resize(400, 300);
    w.show();
    return app.exec();
}
