#pragma once
// A thread of its own for the journal's queries, so that a server that does
// not answer, a lock on the desk's file or a million rows never hold the
// window's thread. Jobs run one at a time in the order posted; cancel()
// drops the queued ones and stops the running one at its next row or wait
// (through the QueryStop the job hands to its source). The thread ends when
// the worker goes: the running job is stopped first, then joined.

#include "journal/viewer/JournalQuery.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace carddesk {

class QueryWorker {
public:
    using Job = std::function<void(const QueryStop &)>;

    QueryWorker();
    ~QueryWorker();
    QueryWorker(const QueryWorker &) = delete;
    QueryWorker &operator=(const QueryWorker &) = delete;

    void post(Job job);
    void cancel();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_quit = false;
    QueryStop m_stop;
    std::thread m_thread;
};

}  // namespace carddesk
