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
// Rows come first. Long work on the file (the steps that finish bringing an
// older file up to date, an account's older rows merged into the desk's)
// runs in short steps, one transaction each, only while no row waits: a row
// appended during a step waits for that step alone, never for the whole of
// the work.
//
// Threads: append(), waiting(), stall(), waitUntilWritten() and stop() may be
// called from any thread; the callbacks run on the writer's thread. The
// file's connection is made, used and dropped on the writer's thread alone.

#include "journal/core/JournalEntry.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace carddesk {

class JournalStore;

class JournalWriter {
public:
    enum class Step { More, Done, Failed };

    struct Callbacks {
        std::function<void(int rows)> written;         // a batch of rows committed
        std::function<void(const QString &)> refused;  // a batch did not; the file's reason
        // Before each time the file is opened (the first batch, and each try
        // after a refusal), in place of making its folder: work on the file
        // that must not hold the recording thread. stopping() turns true
        // when stop() was called. False refuses the batch with the reason.
        std::function<bool(const std::function<bool()> &stopping, QString *error)> prepare;
        // Long work on the open file, after the file's own upgrade steps:
        // called with the writer's connection whenever no row waits, again
        // and again until it answers Done or Failed (then not again this
        // run). One call is one short step.
        std::function<Step(JournalStore &file, QString *error)> work;
        // Long work (the file's upgrade or work) failed: the reason.
        std::function<void(const QString &)> workFailed;
        // Before each step of long work, once every row appended before it is
        // committed; what names the step ("upgrade", "work"). False holds the
        // work (rows still go) until nudge(): lets a test stop the writer
        // between two steps and look at the file.
        std::function<bool(const QString &what)> mayStep;
        // Opens the file (and so starts the long work) as soon as the writer
        // starts, rather than with the first row.
        bool openAtStart = false;
    };

    // How the oldest row still waiting is doing.
    struct Stall {
        int rows = 0;                                  // rows waiting
        std::chrono::steady_clock::duration oldest{};  // since the oldest was appended; zero when none waits
        bool inFile = false;                           // the writer is inside a call on the file right now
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
    Stall stall() const;
    // Asks mayStep again.
    void nudge();
    // Blocks until nothing waits or the time is up; true when nothing waits.
    bool waitUntilWritten(std::chrono::milliseconds within);
    // The same, and the long work done too (for tests and tools).
    bool waitUntilSettled(std::chrono::milliseconds within);

    // Makes one last try with whatever waits (bounded by the file's busy
    // wait), ends the thread and hands back the rows the file never took, in
    // order, with the last reason it gave. Later appends are ignored.
    //
    // A disk that does not answer holds the writer inside the kernel, where
    // nothing can end it. When the thread has not ended within `within`, it
    // is left to end on its own (no callback runs after that), and every row
    // that waits, the batch it is writing too, comes back: those may yet
    // land in the file as well, which their ids make harmless. prepare and
    // work may therefore outlive the writer's owner: they must hold nothing
    // the owner frees.
    std::vector<JournalEntry> stop(QString *lastError,
                                   std::chrono::milliseconds within = std::chrono::milliseconds::max());
    // True when stop() gave up on the thread.
    bool abandoned() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace carddesk
