// carddesk-journal: the issuing journal's window, or one of its commands.

#include "art/Art.h"
#include "journal/viewer/JournalCommands.h"
#include "journal/viewer/JournalWindow.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (carddesk::IsJournalCommand(args)) {
        // Commands run where no display is, from cron or a shell.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("carddesk-journal"));
        return carddesk::RunJournalCommand(args, stdout, stderr);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("carddesk-journal"));
    QApplication::setDesktopFileName(QStringLiteral("org.carddesk.Journal"));
    // The icon as the other programs draw theirs: renderings compiled in, so
    // no SVG module is needed at run time.
    QApplication::setWindowIcon(carddesk::ProgramIcon(QStringLiteral("journal")));
    carddesk::JournalWindow window;
    window.show();
    return app.exec();
}
