#include "sorrel/engine/MessageWindow.h"
#include "testsupport/AppBootstrap.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace carddesk;
using namespace std::chrono_literals;
using carddesk::testing::CoreApp;

namespace {

struct Recorder {
    std::vector<std::uintptr_t> wParams;
    bool allOnOwner = true;
    std::thread::id owner = std::this_thread::get_id();
    MessageWindow::Handler handler()
    {
        return [this](unsigned msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
            allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
            wParams.push_back(w);
            return static_cast<std::intptr_t>(msg) + l;
        };
    }
};

TEST(MessageWindow, SentMessagesRunOnTheOwnerThreadAndReturnTheirResult)
{
    MessageWindow window;
    Recorder rec;
    window.setMessageHandler(rec.handler());
    std::vector<std::intptr_t> results;
    std::thread sender([&] {
        for (std::uintptr_t i = 0; i < 50; ++i)
            results.push_back(window.sendMessage(WM_USER + 7, i, 3));
    });
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(window.waitAndDispatch(5s)) << i;
    sender.join();
    EXPECT_TRUE(rec.allOnOwner);
    ASSERT_EQ(rec.wParams.size(), 50u);
    for (std::uintptr_t i = 0; i < 50; ++i)
        EXPECT_EQ(rec.wParams[i], i);
    EXPECT_EQ(results, std::vector<std::intptr_t>(50, WM_USER + 7 + 3));
    // From the owner thread itself the handler runs directly.
    EXPECT_EQ(window.sendMessage(1, 99, 1), 2);
    EXPECT_FALSE(window.waitAndDispatch(0ms));
}

// The owner waits for a worker that is, at that very moment, blocked sending
// to it: the wait must handle the message, then see the worker finish.
TEST(MessageWindow, WaitingOwnerHandlesMessagesInFlight)
{
    MessageWindow window;
    Recorder rec;
    window.setMessageHandler(rec.handler());
    std::atomic<bool> finished{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        for (std::uintptr_t i = 0; i < 20; ++i)
            window.sendMessage(WM_USER, i, 0);
        window.invoke([&] { ran = std::this_thread::get_id() == rec.owner; });
        finished = true;
        window.wakeOwner();
    });
    window.dispatchUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(rec.wParams.size(), 20u);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(rec.allOnOwner);
}

TEST(MessageWindow, EventLoopOwnerHandlesAStreamInOrder)
{
    CoreApp("serial_tests");
    MessageWindow window;
    window.attachToEventLoop();
    constexpr std::uintptr_t kCount = 20000;
    std::uintptr_t next = 0;
    bool inOrder = true;
    QEventLoop loop;
    window.setMessageHandler([&](unsigned, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
        inOrder = inOrder && w == next;
        if (++next == kCount)
            loop.quit();
        return 0;
    });
    std::thread sender([&] {
        for (std::uintptr_t i = 0; i < kCount; ++i)
            window.sendMessage(WM_USER + 7, i, 1);
    });
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    // If the loop gave up, let the sender finish before the window goes.
    window.dispatchUntil([&] { return next == kCount; });
    sender.join();
    EXPECT_EQ(next, kCount);
    EXPECT_TRUE(inOrder);
}

double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Between bursts both sides poll only briefly before they sleep: once a
// stream has stopped, a quiet second in the owner's event loop, with the
// sender alive and waiting for more work, costs the process next to no
// processor time. A spin that never gives up would cost a whole second.
TEST(MessageWindow, NothingSpinsOnceTheStreamStops)
{
    CoreApp("serial_tests");
    MessageWindow window;
    window.attachToEventLoop();
    std::uintptr_t handled = 0;
    window.setMessageHandler([&](unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        ++handled;
        return 0;
    });
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread sender([&] {
        for (std::uintptr_t i = 0; i < 5000; ++i)
            window.sendMessage(WM_USER, i, 0);
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop; });
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (handled == 5000)
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();
    ASSERT_EQ(handled, 5000u);

    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    QTimer::singleShot(1s, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_one();
    sender.join();
    // A bound on idleness, not on speed: a tenth of the quiet time is far
    // above a sleeping process and far below one spinning thread.
    EXPECT_LT(cpu, 0.1 * wall) << cpu << " s of processor time over " << wall << " s";
}

}  // namespace
