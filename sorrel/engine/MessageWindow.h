#pragma once
// Synchronous window messages across threads, without a window system.
//
// A MessageWindow belongs to the thread that made it, its owner thread.
// sendMessage() from any other thread blocks until the owner thread has run
// the handler and hands back its result, as a sent window message does; from
// the owner thread itself it calls the handler directly. invoke() does the
// same for any piece of work (an error box that must be shown on the window
// thread, for instance).
//
// How the owner thread notices: a waker set with setWaker() is called (on the
// sending thread) when the owner is not already looking for messages; it must
// make the owner thread call dispatchPending() soon. attachToEventLoop()
// installs one that wakes the owner thread's Qt event loop through an eventfd
// the loop watches. Once woken, the owner handles messages back to back while
// they keep coming, polling a few tens of microseconds for the next before it
// returns to its event loop, and the sender polls as briefly for the answer
// before it sleeps; a stream of messages then costs neither a trip through
// the event loop nor a pair of thread wake-ups each. Nobody polls while idle.
// A burst is cut after a few milliseconds so the window stays responsive; the
// rest follows on the next turn of the loop.
//
// Without an event loop (a benchmark, a test), the owner thread calls
// waitAndDispatch() or dispatchUntil() itself.
//
// dispatchUntil() is how the owner waits for another thread to finish
// something: it keeps handling messages sent to it while it waits and sleeps
// otherwise, so it neither deadlocks against a message in flight nor spins.
// The other thread calls wakeOwner() after changing what the condition reads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace carddesk {

class ManualResetEvent;

inline constexpr unsigned WM_USER = 0x0400;

class MessageWindow {
public:
    using Handler = std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

    MessageWindow();
    virtual ~MessageWindow();
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

    // Owner thread, before any message is sent.
    void setMessageHandler(Handler handler);
    void setWaker(std::function<void()> waker);
    // Wakes the owner thread's event loop when a message comes (the owner
    // thread must run a Qt event loop while messages may come).
    void attachToEventLoop();

    bool isOwnerThread() const { return std::this_thread::get_id() == m_ownerThread; }

    // Any thread. Messages with no handler give 0.
    std::intptr_t sendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void invoke(const std::function<void()> &work);

    // Owner thread: handles what has been sent, lingering briefly for more.
    void dispatchPending();
    // Owner thread: waits up to timeout for one message and handles it.
    // False when none came.
    bool waitAndDispatch(std::chrono::milliseconds timeout);
    // Owner thread: handles messages until done() is true. done() is checked
    // after every message and every wakeOwner().
    void dispatchUntil(const std::function<bool()> &done);

    // Whether a sender is waiting for the owner to handle its message.
    bool messagePending() const { return m_state.load() == Pending; }

    // Any thread: wakes an owner waiting in dispatchUntil().
    void wakeOwner();

    // Tuning of the back-to-back handling: how long either side polls for
    // the other before it sleeps, and how long one burst may keep the owner
    // thread from its event loop.
    static constexpr std::chrono::microseconds kSpin{50};
    static constexpr std::chrono::milliseconds kBurst{10};

private:
    enum State : int { Empty, Pending, Done };
    static constexpr std::size_t kCacheLine = 64;
    struct Item {
        unsigned message = 0;
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
        const std::function<void()> *work = nullptr;
        std::intptr_t result = 0;
    };
    using Clock = std::chrono::steady_clock;

    std::intptr_t deliver(const Item &item);
    void handleOne();
    // Owner thread: true when an item is pending, polling up to kSpin and
    // then, when mayBlock, sleeping until `until` or until done() holds.
    bool awaitPending(Clock::time_point until, bool mayBlock, const std::function<bool()> *done);
    void postWake();

    const std::thread::id m_ownerThread;
    Handler m_handler;
    std::function<void()> m_waker;
    std::unique_ptr<ManualResetEvent> m_wakeEvent;
    std::unique_ptr<QObject> m_pump;

    // The one item in flight. Its fields are written by the sender before
    // m_state becomes Pending and read by the owner after it sees Pending;
    // the result goes the other way through Done. Each side says when it
    // sleeps, so the other knows to notify; sequentially consistent on both
    // sides, so a wake-up can never be lost between a look and a sleep.
    //
    // The item, its state and these flags share one cache line of their own:
    // each message then moves that one line between the two cores and back,
    // and nothing else that either thread writes sits on it.
    alignas(kCacheLine) Item m_item;
    std::atomic<int> m_state{Empty};
    std::atomic<bool> m_ownerSleeping{false};
    std::atomic<bool> m_senderSleeping{false};
    alignas(kCacheLine) std::mutex m_senders;
    std::atomic<bool> m_wakePosted{false};
    std::mutex m_mutex;
    std::condition_variable m_ownerCv;
    std::condition_variable m_senderCv;
};

}  // namespace carddesk
