#include "sorrel/engine/MessageWindow.h"

#include "sorrel/engine/ManualResetEvent.h"

#include <QObject>
#include <QSocketNotifier>

namespace carddesk {

namespace {

// Looks at the other side before a sender wakes an owner that has not taken
// its item, and before either side first reads the poll's time limit.
constexpr unsigned kLooksBeforeWake = 16;

// One step of polling for the other side. The first few steps only pause
// the processor for a moment: an answer from a thread running on the other
// core comes within a fraction of a microsecond. Past that, each step gives
// the processor away: the thread we wait for, or the kernel worker feeding
// the tty, may need this very core, and on a shared machine it often does
// (measured with one core kept busy elsewhere: 8 pausing steps received
// half again as many bytes a second as 64, and pausing alone a tenth).
// Either way the whole poll is bounded by kSpin; after it the waiting side
// sleeps.
inline void pollPause(unsigned step)
{
    constexpr unsigned kPausingSteps = 8;
    if (step < kPausingSteps) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield" ::: "memory");
#else
        std::this_thread::yield();
#endif
    } else {
        std::this_thread::yield();
    }
}

}  // namespace

MessageWindow::MessageWindow() : m_ownerThread(std::this_thread::get_id()) {}

MessageWindow::~MessageWindow() = default;

void MessageWindow::setMessageHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void MessageWindow::setWaker(std::function<void()> waker)
{
    m_waker = std::move(waker);
}

void MessageWindow::attachToEventLoop()
{
    // The sender only writes to an eventfd that the owner's event loop
    // watches: no Qt object is touched across threads, and a wake-up that
    // outlives the window has nothing left to reach.
    m_wakeEvent = std::make_unique<ManualResetEvent>();
    auto notifier = std::make_unique<QSocketNotifier>(m_wakeEvent->waitable().fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
        m_wakeEvent->reset();
        dispatchPending();
    });
    m_pump = std::move(notifier);
    ManualResetEvent *wake = m_wakeEvent.get();
    setWaker([wake] { wake->set(); });
}

std::intptr_t MessageWindow::sendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    Item item;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    return deliver(item);
}

void MessageWindow::invoke(const std::function<void()> &work)
{
    Item item;
    item.work = &work;
    deliver(item);
}

void MessageWindow::postWake()
{
    if (m_waker && !m_wakePosted.exchange(true))
        m_waker();
}

std::intptr_t MessageWindow::deliver(const Item &item)
{
    if (isOwnerThread()) {
        if (item.work) {
            (*item.work)();
            return 0;
        }
        return m_handler ? m_handler(item.message, item.wParam, item.lParam) : 0;
    }

    std::lock_guard sender(m_senders);
    m_item = item;
    m_state.store(Pending);
    if (m_ownerSleeping.load()) {
        std::lock_guard lock(m_mutex);
        m_ownerCv.notify_one();
    }

    // An owner polling for messages takes the item within the first few
    // looks; one that is not (in its event loop, or in a handler's own loop)
    // is woken once those looks have gone by, before the sender may sleep.
    // So the owner need not say on every message whether it is polling.
    // The clock is read only from then on: a clock read per message costs
    // about as much as the hand-off itself.
    Clock::time_point spinEnd{};
    for (unsigned i = 0; m_state.load() != Done; ++i) {
        if (i == kLooksBeforeWake) {
            postWake();
            spinEnd = Clock::now() + kSpin;
        } else if (i > kLooksBeforeWake && (i & 7) == 7 && Clock::now() > spinEnd) {
            std::unique_lock lock(m_mutex);
            m_senderSleeping.store(true);
            m_senderCv.wait(lock, [this] { return m_state.load() == Done; });
            m_senderSleeping.store(false);
            break;
        }
        pollPause(i);
    }
    // The state stays Done until the next sender makes it Pending: a store
    // here would only send the line back to the owner once more per message.
    return m_item.result;
}

void MessageWindow::handleOne()
{
    const Item item = m_item;
    std::intptr_t result = 0;
    if (item.work)
        (*item.work)();
    else if (m_handler)
        result = m_handler(item.message, item.wParam, item.lParam);
    m_item.result = result;
    m_state.store(Done);
    if (m_senderSleeping.load()) {
        std::lock_guard lock(m_mutex);
        m_senderCv.notify_one();
    }
}

bool MessageWindow::awaitPending(Clock::time_point until, bool mayBlock, const std::function<bool()> *done)
{
    auto ready = [&] { return m_state.load() == Pending || (done && (*done)()); };
    Clock::time_point spinEnd{};
    bool found = false;
    for (unsigned i = 0;; ++i) {
        if (ready()) {
            found = true;
            break;
        }
        if (i == kLooksBeforeWake)
            spinEnd = std::min(until, Clock::now() + kSpin);
        else if (i > kLooksBeforeWake && (i & 7) == 7 && Clock::now() > spinEnd)
            break;
        pollPause(i);
    }
    if (!found && mayBlock) {
        std::unique_lock lock(m_mutex);
        m_ownerSleeping.store(true);
        if (until == Clock::time_point::max())
            m_ownerCv.wait(lock, ready);
        else
            m_ownerCv.wait_until(lock, until, ready);
        m_ownerSleeping.store(false);
    }
    return m_state.load() == Pending;
}

void MessageWindow::dispatchPending()
{
    m_wakePosted.store(false);
    const auto burstEnd = Clock::now() + kBurst;
    // The burst's end is looked at every few messages, not after each: a
    // message is handled in well under a microsecond, a clock read is not
    // much less.
    constexpr unsigned kMessagesPerClockRead = 16;
    for (unsigned handled = 1;; ++handled) {
        // Polls for kSpin at most; never sleeps here.
        if (m_state.load() != Pending && !awaitPending(Clock::time_point::max(), false, nullptr))
            break;
        handleOne();
        if (handled % kMessagesPerClockRead == 0 && Clock::now() >= burstEnd)
            break;
    }
    // Cut short with a message waiting: come back on the next turn of the loop.
    if (m_state.load() == Pending)
        postWake();
}

bool MessageWindow::waitAndDispatch(std::chrono::milliseconds timeout)
{
    if (!awaitPending(Clock::now() + timeout, true, nullptr))
        return false;
    handleOne();
    return true;
}

void MessageWindow::dispatchUntil(const std::function<bool()> &done)
{
    while (!done()) {
        if (awaitPending(Clock::time_point::max(), true, &done))
            handleOne();
    }
}

void MessageWindow::wakeOwner()
{
    if (m_ownerSleeping.load()) {
        std::lock_guard lock(m_mutex);
        m_ownerCv.notify_one();
    }
}

}  // namespace carddesk
