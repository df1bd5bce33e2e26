#pragma once
// Small helpers shared by the sorrel tests.

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace sorreltest {

// One application for the whole test program, named like the program so
// that message-box captions read as they do at the desk. Never destroyed:
// tearing it down among the exit handlers would run after Qt's own globals.
inline QApplication &App()
{
    static int argc = 1;
    static char name[] = "sorrel";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Polls cond with the event loop running until it holds or within passes.
inline bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds within = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace sorreltest
