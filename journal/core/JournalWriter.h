#pragma once
// Puts rows into the desk's journal file from a thread of its own, so that a
// file another process holds locked, a slow disk or a full one never holds
// the thread that records (a window, or Sorrel's engine in its hand-off).
//
// Rows go in the order they were appended, each batch in one transaction
// with synchronous=FULL; a row counts as written only once that transaction
// committed, so waiting() falls only when the rows are on disk. A batch the
// file refuses stays at the head of the queue and is tried again with the
// next row or after the retry pause, whichever comes first.
//
// Threads: append(), waiting(), waitUntilWritten() and stop() may be called
// from any thread; the callbacks run on the writer's thread. The file's
// connection is made, used and dropped on the writer's thread alone.

#include "journal/core/JournalEntry.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace carddesk {

class JournalWriter {
public:
    struct Callbacks {
        std::function<void(int rows)> written;         // a batch of rows committed
        std::function<void(const QString &)> refused;  // a batch did not; the file's reason
        // Before each time the file is opened (the first batch, and each try
        // after a refusal), in place of making its folder: work on the file
        // that must not hold the recording thread. stopping() turns true
        // when stop() was called. False refuses the batch with the reason.
        std::function<bool(const std::function<bool()> &stopping, QString *error)> prepare;
    };

    JournalWriter(QString path, int busyTimeoutMs, std::chrono::milliseconds retry, Callbacks callbacks);
    // Stops (see stop()); rows still waiting are dropped: call stop() first
    // to have them.
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    // Never waits for the file: only for the queue's lock, which the writer
    // holds just long enough to copy a batch out.
    void append(JournalEntry entry);
    int waiting() const;
    // Blocks until nothing waits or the time is up; true when nothing waits.
    bool waitUntilWritten(std::chrono::milliseconds within);

    // Makes one last try with whatever waits (bounded by the file's busy
    // wait), ends the thread and hands back the rows the file never took, in
    // order, with the last reason it gave. Later appends are ignored.
    std::vector<JournalEntry> stop(QString *lastError);

private:
    void run();

    QString m_path;
    int m_busyTimeoutMs;
    std::chrono::milliseconds m_retry;
    Callbacks m_callbacks;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the writer: a row, or stop
    std::condition_variable m_drained;  // waitUntilWritten: the queue emptied
    std::deque<JournalEntry> m_queue;
    bool m_kicked = false;
    bool m_stop = false;
    bool m_stopped = false;
    QString m_lastError;
    std::thread m_thread;
};

}  // namespace carddesk
