#pragma once
// Whether the desk's journal may have changed since a moment, answered on
// any thread without touching the file: the kernel's change events on the
// journal's folder (inotify). The issue guard answers a press from a lookup
// made before it while this says nothing has changed since that lookup
// began; anything else takes the lookup at the press.
//
// Exact in one direction: every write() into the folder that happened
// before unchangedSince() is asked is seen, whether its event is still
// queued in the kernel or already read. A commit is visible to readers a
// moment after its last write (its sync and the index update come after),
// so a lookup started on that write's event may still read the file as it
// was: writers of the suite's journal touch the file once their commit is
// visible (JournalStore::insert), and that event starts the lookup that
// sees the rows. (For a writer that does not, the guard looks up once more
// a moment after each change.)
//
// Threads: the watch reads its events on a thread of its own and calls
// `changed` there; mark() and unchangedSince() may be called from any
// thread.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace carddesk {

class DeskWatch {
public:
    // changed: called on the watch's thread after every batch of events in
    // the folder, and when the watch is first set or set again (the folder
    // made later, or made anew).
    DeskWatch(const QString &journalPath, std::function<void()> changed);
    ~DeskWatch();
    DeskWatch(const DeskWatch &) = delete;
    DeskWatch &operator=(const DeskWatch &) = delete;

    // A mark to take before a lookup begins.
    std::uint64_t mark() const { return m_generation.load(); }
    // Nothing in the folder has changed since `mark` was taken: no event has
    // been read since and none waits. False while the folder is not watched
    // (it does not exist yet, or the kernel refused the watch).
    bool unchangedSince(std::uint64_t mark) const;

private:
    void run();
    bool addWatch();

    const std::string m_folder;
    const std::function<void()> m_changed;
    const int m_inotify;
    const int m_stopFd;
    int m_watch = -1;  // the watch thread's own
    std::atomic<bool> m_watching{false};
    std::atomic<std::uint64_t> m_generation{0};
    std::thread m_thread;
};

}  // namespace carddesk
