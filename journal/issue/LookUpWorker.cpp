#include "journal/issue/LookUpWorker.h"

#include "journal/issue/DeskClaims.h"
#include "journal/issue/DeskIssues.h"
#include "journal/issue/ServerClaims.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace carddesk {

namespace {

// A reader of a WAL file waits only for a checkpoint or another program's
// recovery; past this the file is stuck, and the card is not held for it.
constexpr int kDeskBusyMs = 100;
// How long the owner waits for the thread to end when it goes: longer than
// any look-up of a disk that answers.
constexpr std::chrono::milliseconds kEndWait{500};
// The desk's claims are held for microseconds at a time; past this another
// program is stuck holding them, and the journal decides alone.
constexpr std::chrono::milliseconds kClaimsBusy{100};

}  // namespace

struct LookUpWorker::State {
    State(QObject *g, GuardedRun r, std::chrono::milliseconds wait, std::shared_ptr<ServerClaims> claims,
          std::shared_ptr<LateTarget> lateTarget)
        : guard(g), run(std::move(r)), serverWait(wait), server(std::move(claims)), late(std::move(lateTarget))
    {}

    QObject *const guard;
    const GuardedRun run;
    const std::chrono::milliseconds serverWait;
    const std::shared_ptr<ServerClaims> server;
    const std::shared_ptr<LateTarget> late;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<PendingCheck> queue;
    bool stop = false;
    bool done = false;
    std::atomic<long long> lookUps{0};

    void loop();
    IssueFinding find(const PendingCheck &check, DeskIssues &desk, std::unique_ptr<DeskIssues> &older,
                      DeskClaims &claims);
};

LookUpWorker::LookUpWorker(QObject *guard, const GuardedRun &guarded, std::chrono::milliseconds serverWait,
                           std::shared_ptr<ServerClaims> server, std::shared_ptr<LateTarget> late)
    : m_state(std::make_shared<State>(guard, guarded, serverWait, std::move(server), std::move(late)))
{
    std::thread([state = m_state] { state->loop(); }).detach();
}

LookUpWorker::~LookUpWorker()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->wake.notify_all();
    // A thread in a read that does not return is let go: it hands nothing
    // on once it sees the stop.
    m_state->ended.wait_for(lock, kEndWait, [this] { return m_state->done; });
}

void LookUpWorker::post(PendingCheck check)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(std::move(check));
    }
    m_state->wake.notify_all();
}

long long LookUpWorker::lookUps() const
{
    return m_state->lookUps.load();
}

void LookUpWorker::State::loop()
{
    // The files' connections are made and dropped on this thread alone.
    std::unique_ptr<DeskIssues> desk, older;
    DeskClaims claims(run.path);
    for (;;) {
        PendingCheck check;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (stop)
                break;
            check = std::move(queue.front());
            queue.pop_front();
        }
        if (!desk)
            desk = std::make_unique<DeskIssues>(run.path, kDeskBusyMs, run.panelBits);
        IssueFinding finding = find(check, *desk, older, claims);
        lookUps.fetch_add(1);
        // Handed on under the lock the owner's going takes: an owner that
        // went while the look-up waited is never touched.
        std::lock_guard lock(mutex);
        if (stop)
            break;
        Deliver(guard, std::move(check), std::move(finding));
    }
    desk.reset();
    older.reset();
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
}

IssueFinding LookUpWorker::State::find(const PendingCheck &check, DeskIssues &desk, std::unique_ptr<DeskIssues> &older,
                                       DeskClaims &claims)
{
    IssueFinding finding;
    DeskSide(run, desk, check.card, check.countThisRun, &finding, &finding.deskProblem);
    if (OlderStillApart(run)) {
        if (!older)
            older = std::make_unique<DeskIssues>(run.older, kDeskBusyMs, run.panelBits);
        // A file the merge cannot read either is said by the merge; the
        // desk's own file still decides.
        QString ignored;
        AddOlderSide(run, *older, check.card, &finding, &ignored);
    }
    AddDeskClaim(claims.claim(check.card, run, kClaimsBusy).earlier, &finding);
    NoteServerSetting(run, &finding);
    if (!server)
        return finding;
    AddServerAnswer(run, serverWait, check,
                    server->claim(ClaimRow(run, check.card, finding), check.asked + serverWait,
                                  LateAnswer(late, run, check.card, finding)),
                    &finding);
    return finding;
}

}  // namespace carddesk
