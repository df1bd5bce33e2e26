#include "journal/core/JournalWriter.h"

#include "journal/core/JournalStore.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace carddesk {

using Clock = std::chrono::steady_clock;

struct JournalWriter::State {
    struct Waiting {
        JournalEntry entry;
        Clock::time_point since;
    };

    QString path;
    int busyTimeoutMs = 0;
    std::chrono::milliseconds retry{0};
    Callbacks callbacks;

    mutable std::mutex mutex;
    std::condition_variable wake;     // the writer: a row, or stop
    std::condition_variable drained;  // waitUntilWritten and stop: the queue emptied, the thread ended
    std::deque<Waiting> queue;
    bool kicked = false;
    bool nudged = false;
    bool stop = false;
    bool stopped = false;
    bool inFile = false;
    bool longWork = false;  // long work is left, or the file is yet to be opened for it
    QString lastError;

    // Held while a callback to the owner runs, and by stop() to cut them
    // off: after it, the owner may be gone.
    std::mutex callbackMutex;
    bool abandoned = false;

    template <class F>
    void tellOwner(F &&call)
    {
        std::lock_guard lock(callbackMutex);
        if (!abandoned)
            call();
    }

    bool stopping() const
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    void run();
    bool openFile(std::unique_ptr<JournalStore> &store, QString *error);
};

JournalWriter::JournalWriter(QString path, int busyTimeoutMs, std::chrono::milliseconds retry, Callbacks callbacks)
    : m_state(std::make_shared<State>())
{
    m_state->path = std::move(path);
    m_state->busyTimeoutMs = busyTimeoutMs;
    m_state->retry = retry;
    m_state->callbacks = std::move(callbacks);
    m_state->longWork = m_state->callbacks.openAtStart;
    // The thread shares the state rather than borrowing this object: a
    // thread left inside a call on a dead disk outlives the writer.
    std::thread([state = m_state] { state->run(); }).detach();
}

JournalWriter::~JournalWriter()
{
    stop(nullptr);
}

void JournalWriter::append(JournalEntry entry)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stop)
            return;
        m_state->queue.push_back({std::move(entry), Clock::now()});
        m_state->kicked = true;
    }
    m_state->wake.notify_one();
}

void JournalWriter::nudge()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->nudged = true;
    }
    m_state->wake.notify_one();
}

int JournalWriter::waiting() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->queue.size());
}

JournalWriter::Stall JournalWriter::stall() const
{
    std::lock_guard lock(m_state->mutex);
    Stall s;
    s.rows = int(m_state->queue.size());
    s.oldest = m_state->queue.empty() ? Clock::duration::zero() : Clock::now() - m_state->queue.front().since;
    s.inFile = m_state->inFile;
    return s;
}

bool JournalWriter::waitUntilWritten(std::chrono::milliseconds within)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->drained.wait_for(lock, within, [this] { return m_state->queue.empty() || m_state->stopped; }) &&
           m_state->queue.empty();
}

bool JournalWriter::waitUntilSettled(std::chrono::milliseconds within)
{
    std::unique_lock lock(m_state->mutex);
    auto settled = [this] { return (m_state->queue.empty() && !m_state->longWork) || m_state->stopped; };
    return m_state->drained.wait_for(lock, within, settled) && m_state->queue.empty() && !m_state->longWork;
}

bool JournalWriter::abandoned() const
{
    std::lock_guard lock(m_state->callbackMutex);
    return m_state->abandoned;
}

std::vector<JournalEntry> JournalWriter::stop(QString *lastError, std::chrono::milliseconds within)
{
    State &s = *m_state;
    if (abandoned())
        return {};
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_one();
    bool ended = true;
    {
        std::unique_lock lock(s.mutex);
        if (within == std::chrono::milliseconds::max())
            s.drained.wait(lock, [&] { return s.stopped; });
        else
            ended = s.drained.wait_for(lock, within, [&] { return s.stopped; });
    }
    if (!ended) {
        std::lock_guard lock(s.callbackMutex);
        s.abandoned = true;
    }
    std::lock_guard lock(s.mutex);
    if (lastError)
        *lastError = s.lastError;
    std::vector<JournalEntry> left;
    left.reserve(s.queue.size());
    for (State::Waiting &w : s.queue)
        left.push_back(ended ? std::move(w.entry) : w.entry);
    // A thread still at work keeps its queue: it may yet take the rows off
    // it, and must find them where it left them.
    if (ended)
        s.queue.clear();
    return left;
}

bool JournalWriter::State::openFile(std::unique_ptr<JournalStore> &store, QString *error)
{
    // A store that failed to open keeps no state worth keeping.
    store.reset();
    bool ok = true;
    if (callbacks.prepare)
        ok = callbacks.prepare([this] { return stopping(); }, error);
    else
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (!ok)
        return false;
    // Opening an older file brings its schema up to date in one short
    // transaction; what grows with the rows is left to upgradeStep().
    store = std::make_unique<JournalStore>(path, JournalStore::Mode::ReadWrite, busyTimeoutMs);
    return store->open(error);
}

void JournalWriter::State::run()
{
    // Made here, so that the connection belongs to this thread.
    std::unique_ptr<JournalStore> store;
    bool lastFailed = false;
    bool workLeft = bool(callbacks.work);
    bool upgradeLeft = false;
    bool openNow = callbacks.openAtStart;
    bool held = false;
    for (;;) {
        std::vector<JournalEntry> batch;
        bool stopping = false;
        {
            std::unique_lock lock(mutex);
            // Long work waits for an open file and an empty queue, and stops
            // with the writer.
            const bool haveWork = store && store->isOpen() && (upgradeLeft || workLeft);
            auto ready = [&] {
                return stop || (kicked && !queue.empty()) || (haveWork && queue.empty() && (!held || nudged));
            };
            if (openNow)
                openNow = false;
            else if (lastFailed)
                wake.wait_for(lock, retry, ready);
            else
                wake.wait(lock, ready);
            kicked = false;
            if (nudged)
                held = false;
            nudged = false;
            // Stopping: one last try with what waits, then the rows go back
            // to the owner.
            stopping = stop;
            for (const Waiting &w : queue)
                batch.push_back(w.entry);
            if (batch.empty() && stopping)
                break;
            inFile = true;
        }
        QString error;
        bool ok = true;
        if (!store || !store->isOpen()) {
            ok = openFile(store, &error);
            upgradeLeft = ok && store->upgradePending();
            std::lock_guard lock(mutex);
            longWork = upgradeLeft || workLeft;
        }
        if (!batch.empty()) {
            ok = ok && store->insert(batch, &error);
            // Said before the rows leave the queue, so that someone adding
            // the queue to what the callback counted never sees them in
            // neither.
            if (ok && callbacks.written)
                tellOwner([&] { callbacks.written(int(batch.size())); });
            {
                std::lock_guard lock(mutex);
                inFile = false;
                if (ok) {
                    queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(batch.size()));
                    lastError.clear();
                } else {
                    lastError = error;
                }
                if (queue.empty())
                    drained.notify_all();
            }
            lastFailed = !ok;
            if (!ok && callbacks.refused)
                tellOwner([&] { callbacks.refused(error); });
            if (stopping)
                break;
            // Back to the queue first: rows that came meanwhile go before
            // the next step of long work.
            continue;
        }
        if (!ok) {
            // Opened for long work alone: tried again with the next row.
            std::lock_guard lock(mutex);
            inFile = false;
            longWork = false;
            drained.notify_all();
            lastFailed = false;
            continue;
        }
        // One step of long work, every row appended before it committed.
        // The file's own upgrade comes first: the merge's rows go into the
        // file as it is meant to be.
        if (held || (callbacks.mayStep &&
                     !callbacks.mayStep(upgradeLeft ? QStringLiteral("upgrade") : QStringLiteral("work")))) {
            held = true;
            std::lock_guard lock(mutex);
            inFile = false;
            continue;
        }
        Step step = Step::Done;
        if (upgradeLeft) {
            bool more = false;
            if (!store->upgradeStep(&more, &error))
                step = Step::Failed;
            else if (more)
                step = Step::More;
            upgradeLeft = step == Step::More;
        } else if (workLeft) {
            step = callbacks.work(*store, &error);
            workLeft = step == Step::More;
        }
        {
            std::lock_guard lock(mutex);
            inFile = false;
            longWork = upgradeLeft || workLeft;
            if (!longWork)
                drained.notify_all();
        }
        if (step == Step::Failed) {
            // A failed upgrade step leaves the file usable as it stands;
            // the next start tries it again.
            upgradeLeft = false;
            if (callbacks.workFailed)
                tellOwner([&] { callbacks.workFailed(error); });
        }
    }
    store.reset();
    std::lock_guard lock(mutex);
    inFile = false;
    longWork = false;
    stopped = true;
    drained.notify_all();
}

}  // namespace carddesk
