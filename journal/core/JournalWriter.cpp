/*
 * Writes journal rows on a thread of its own, so the caller of append() does not wait for the
 * disk. append() queues a row and wakes run(), which copies the queue, inserts the copy without
 * holding the lock, and takes rows off the queue only once they are committed. A failed batch
 * stays queued for the next try. m_mutex guards the queue, the flags and the last error; the store
 * is used by the thread alone.
 */
#include "journal/core/JournalWriter.h"

#include "journal/core/JournalStore.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace carddesk {

JournalWriter::JournalWriter(QString path, int busyTimeoutMs, std::chrono::milliseconds retry, Callbacks callbacks)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs), m_retry(retry), m_callbacks(std::move(callbacks))
{
    // Started in the body, when the members are built, because run() uses them at once.
    m_thread = std::thread([this] { run(); });
}

JournalWriter::~JournalWriter()
{
    stop(nullptr);
}

void JournalWriter::append(JournalEntry entry)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        m_queue.push_back(std::move(entry));
        m_kicked = true;
    }
    m_wake.notify_one();
}

int JournalWriter::waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

bool JournalWriter::waitUntilWritten(std::chrono::milliseconds within)
{
    std::unique_lock lock(m_mutex);
    // The thread's end also ends the wait, but the result is true only if the queue is empty.
    return m_drained.wait_for(lock, within, [this] { return m_queue.empty() || m_stopped; }) && m_queue.empty();
}

// Returns the rows that could not be written, which are then the caller's to keep. A second call
// finds no thread to join and returns an empty list.
std::vector<JournalEntry> JournalWriter::stop(QString *lastError)
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    if (lastError)
        *lastError = m_lastError;
    std::vector<JournalEntry> left(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    return left;
}

void JournalWriter::run()
{
    // Made here, so that the connection belongs to this thread.
    std::unique_ptr<JournalStore> store;
    bool lastFailed = false;
    for (;;) {
        std::vector<JournalEntry> batch;
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            // m_kicked means a row came since the last round. Without it, rows left by a failed
            // try would satisfy this at once and the retry pause would vanish.
            auto ready = [this] { return m_stop || (m_kicked && !m_queue.empty()); };
            if (lastFailed)
                m_wake.wait_for(lock, m_retry, ready);
            else
                m_wake.wait(lock, ready);
            m_kicked = false;
            // Stopping: one last try with what waits, then the rows go back
            // to the owner.
            stopping = m_stop;
            if (m_queue.empty()) {
                if (stopping)
                    break;
                continue;
            }
            // Copied, not moved: the rows still count in waiting() during the insert, and a
            // failure loses none.
            batch.assign(m_queue.begin(), m_queue.end());
        }
        QString error;
        bool ok = false;
        if (!store || !store->isOpen()) {
            // A store that failed to open keeps no state worth keeping.
            store.reset();
            ok = true;
            if (m_callbacks.prepare) {
                // Called without m_mutex held, as the stop test passed in locks it.
                ok = m_callbacks.prepare(
                    [this] {
                        std::lock_guard lock(m_mutex);
                        return m_stop;
                    },
                    &error);
            } else {
                QDir().mkpath(QFileInfo(m_path).absolutePath());
            }
            if (ok) {
                store = std::make_unique<JournalStore>(m_path, JournalStore::Mode::ReadWrite, m_busyTimeoutMs);
                ok = store->open(&error);
            }
        } else {
            ok = true;
        }
        ok = ok && store->insert(batch, &error);
        // Said before the rows leave the queue, so that someone adding the
        // queue to what the callback counted never sees them in neither.
        if (ok && m_callbacks.written)
            m_callbacks.written(int(batch.size()));
        {
            std::lock_guard lock(m_mutex);
            if (ok) {
                // append() adds only at the back, so the first rows are still the batch: with 3
                // written and 2 added meanwhile, those 2 remain.
                m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(batch.size()));
                m_lastError.clear();
            } else {
                m_lastError = error;
            }
            if (m_queue.empty())
                m_drained.notify_all();
        }
        lastFailed = !ok;
        if (!ok && m_callbacks.refused)
            m_callbacks.refused(error);
        if (stopping)
            break;
    }
    // Closes the connection in the thread that opened it.
    store.reset();
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_drained.notify_all();
}

}  // namespace carddesk
