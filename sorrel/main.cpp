#include "SorrelApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The dialog has run and ended: there is nothing left to do.
    return theApp.InitInstance() ? app.exec() : 0;
}
