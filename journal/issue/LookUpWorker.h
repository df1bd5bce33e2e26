#pragma once
// The guard's own thread: the look-ups a press could not make at once. It
// waits a short while on a locked file, says in plain words why a file
// cannot be read, and with a server waits for the claim's answer until the
// check's ServerWait runs out; so nothing of that runs on a window's thread.
//
// A read of a disk that has stopped answering (a frozen or failing disk, a
// network share gone) waits in the kernel until the disk comes back, and
// nothing can end that wait. So the thread is not joined: its state is
// shared with it, the owner going marks it stopped and waits a moment for
// it to end, and a thread still inside such a read ends on its own once the
// read returns, handing nothing to an owner that has gone.

#include "journal/issue/IssueFindings.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace carddesk {

class ServerClaims;

class LookUpWorker {
public:
    // guard: where findings are handed back (Deliver); server: the claims'
    // thread when a server is set, else null; kept as long as this thread
    // may use it. late: where a claim's late answer is told.
    LookUpWorker(QObject *guard, const GuardedRun &guarded, std::chrono::milliseconds serverWait,
                 std::shared_ptr<ServerClaims> server, std::shared_ptr<LateTarget> late);
    ~LookUpWorker();
    LookUpWorker(const LookUpWorker &) = delete;
    LookUpWorker &operator=(const LookUpWorker &) = delete;

    void post(PendingCheck check);
    // Look-ups made on this thread so far.
    long long lookUps() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace carddesk
