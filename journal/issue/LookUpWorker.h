#pragma once
// The guard's own thread: the look-ups a press could not make at once. It
// waits a short while on a locked file, says in plain words why a file
// cannot be read, and with a server waits for the claim's answer until the
// check's ServerWait runs out; so nothing of that runs on a window's thread.

#include "journal/issue/IssueFindings.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace carddesk {

class DeskClaims;
class DeskIssues;
class ServerClaims;

class LookUpWorker {
public:
    // guard: where findings are handed back (Deliver); server: the claims'
    // thread when a server is set, else null. Both outlive the worker.
    LookUpWorker(IssueGuard *guard, const GuardedRun &guarded, std::chrono::milliseconds serverWait,
                 ServerClaims *server);
    ~LookUpWorker();
    LookUpWorker(const LookUpWorker &) = delete;
    LookUpWorker &operator=(const LookUpWorker &) = delete;

    void post(PendingCheck check);
    // Look-ups made on this thread so far.
    long long lookUps() const { return m_lookUps.load(); }

private:
    void run();
    IssueFinding find(const PendingCheck &check);

    IssueGuard *const m_guard;
    const GuardedRun m_run;
    const std::chrono::milliseconds m_serverWait;
    ServerClaims *const m_server;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PendingCheck> m_queue;
    bool m_stop = false;
    std::atomic<long long> m_lookUps{0};

    std::unique_ptr<DeskIssues> m_desk;  // the worker thread's own
    std::unique_ptr<DeskIssues> m_older;
    std::unique_ptr<DeskClaims> m_claims;
    std::thread m_thread;
};

}  // namespace carddesk
