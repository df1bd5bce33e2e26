#pragma once
// The suite's one wait: for something the code under test does on its own
// time (a thread, another program, the event loop), with the Qt event loop
// of this thread turning meanwhile when there is an application. Bounded:
// the answer is false when the condition did not come true in time (a
// failure to report, never a hang). Wait for the positive sign of what is
// to happen (the queue drained, a count of look-ups made, the reader's
// bytes taken); a test that only sleeps and then finds nothing proves
// nothing when the thing is merely slow.

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace carddesk::testing {

// Long enough for a sanitized build on a busy machine; only a failing test
// waits that long.
inline constexpr std::chrono::milliseconds kWaitWithin{30000};

inline bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds within = kWaitWithin)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace carddesk::testing
