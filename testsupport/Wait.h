#pragma once
// Waiting for something the code under test does on its own time, with the
// Qt event loop running meanwhile. Bounded: the answer is false when the
// condition did not come true in time (a failure to report, never a hang).

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace carddesk::testing {

inline constexpr std::chrono::milliseconds kWaitWithin{5000};

inline bool WaitUntil(const std::function<bool()> &cond, std::chrono::milliseconds within = kWaitWithin)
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

}  // namespace carddesk::testing
