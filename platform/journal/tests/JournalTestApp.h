#pragma once
// The event loop the journal's timers and queued signals need in tests, and
// a way to run it until something holds, bounded in time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace carddesk::testing {

inline QCoreApplication &JournalTestApp()
{
    static int argc = 1;
    static char name[] = "journal_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until done() holds or the limit passes; returns done().
inline bool PumpUntil(const std::function<bool()> &done, int limitMs = 30000)
{
    JournalTestApp();
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace carddesk::testing
