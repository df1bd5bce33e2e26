/*
 * Parses the command line before any Qt application object exists, because the result decides
 * which kind is made: a QCoreApplication for commands, or a QApplication that shows the map window
 * and runs until it ends.
 */
#include "portsetup/PortsCommand.h"
#include "portsetup/PortsWindow.h"

#include "art/Art.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const portsetup::Command command = portsetup::ParseCommand(args);

    // A line with a parse error comes here whatever its kind, so RunCommand receives the error and
    // no window opens.
    if (command.kind != portsetup::Command::Window || !command.error.isEmpty()) {
        // Commands need no display: they run over ssh and in scripts.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("carddesk-ports"));
        QCoreApplication::setApplicationVersion(QStringLiteral(CARDDESK_VERSION));
        QTextStream out(stdout);
        QTextStream err(stderr);
        // Both streams are flushed as they go out of scope, after RunCommand has returned its exit
        // code.
        return portsetup::RunCommand(command, out, err);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("carddesk-ports"));
    QApplication::setApplicationVersion(QStringLiteral(CARDDESK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.carddesk.Ports"));
    QApplication::setWindowIcon(carddesk::ProgramIcon(QStringLiteral("ports")));
    portsetup::PortsWindow window(portsetup::MapPathFor(command.system));
    window.show();
    return QApplication::exec();
}
