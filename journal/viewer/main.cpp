// carddesk-journal: the issuing journal's window, or one of its commands.

#include "art/Art.h"
#include "journal/viewer/JournalCommands.h"
#include "journal/viewer/JournalQuery.h"
#include "journal/viewer/JournalWindow.h"
#include "platform/forms/SessionEnd.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <cstdio>

namespace {

// A command asked to end (SIGTERM, SIGINT, SIGHUP) stops what it reads or
// copies at the next row or step, says so, and leaves no half-made file; a
// second signal ends it the default way.
carddesk::QueryStop *g_commandStop = nullptr;

extern "C" void StopCommand(int signal)
{
    // request() stores a flag and writes a counter: both safe here.
    g_commandStop->request();
    std::signal(signal, SIG_DFL);
}

}  // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (carddesk::IsJournalCommand(args)) {
        // Commands run where no display is, from cron or a shell.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("carddesk-journal"));
        carddesk::QueryStop stop;
        g_commandStop = &stop;
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            std::signal(s, StopCommand);
        const int status = carddesk::RunJournalCommand(args, stdout, stderr, &stop);
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            std::signal(s, SIG_DFL);
        return status;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("carddesk-journal"));
    QApplication::setDesktopFileName(QStringLiteral("org.carddesk.Journal"));
    // The icon as the other programs draw theirs: renderings compiled in, so
    // no SVG module is needed at run time.
    QApplication::setWindowIcon(carddesk::ProgramIcon(QStringLiteral("journal")));
    carddesk::JournalWindow window;
    // Ended by the desk (SIGTERM at a shutdown, the session's end) as by
    // closing the window: its reads are stopped and it exits with 0.
    carddesk::InstallSessionEnd(app, &window);
    window.show();
    if (carddesk::SessionEnding())
        return 0;
    return app.exec();
}
