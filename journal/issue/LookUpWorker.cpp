#include "journal/issue/LookUpWorker.h"

#include "journal/issue/DeskClaims.h"
#include "journal/issue/DeskIssues.h"
#include "journal/issue/ServerClaims.h"

namespace carddesk {

namespace {

// A reader of a WAL file waits only for a checkpoint or another program's
// recovery; past this the file is stuck, and the card is not held for it.
constexpr int kDeskBusyMs = 100;
// The desk's claims are held for microseconds at a time; past this another
// program is stuck holding them, and the journal decides alone.
constexpr std::chrono::milliseconds kClaimsBusy{100};

}  // namespace

LookUpWorker::LookUpWorker(IssueGuard *guard, const GuardedRun &guarded, std::chrono::milliseconds serverWait,
                           ServerClaims *server)
    : m_guard(guard), m_run(guarded), m_serverWait(serverWait), m_server(server)
{
    m_thread = std::thread([this] { run(); });
}

LookUpWorker::~LookUpWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LookUpWorker::post(PendingCheck check)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(check));
    }
    m_wake.notify_all();
}

void LookUpWorker::run()
{
    for (;;) {
        PendingCheck check;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                break;
            check = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!m_desk)
            m_desk = std::make_unique<DeskIssues>(m_run.path, kDeskBusyMs);
        IssueFinding finding = find(check);
        m_lookUps.fetch_add(1);
        Deliver(m_guard, std::move(check), std::move(finding));
    }
    // The file's connection is made and dropped on this thread alone.
    m_desk.reset();
    m_older.reset();
    m_claims.reset();
}

IssueFinding LookUpWorker::find(const PendingCheck &check)
{
    IssueFinding finding;
    finding.earlier = DeskSide(m_run, *m_desk, check.card, check.countThisRun, &finding.deskProblem);
    if (OlderStillApart(m_run)) {
        if (!m_older)
            m_older = std::make_unique<DeskIssues>(m_run.older, kDeskBusyMs);
        // A file the merge cannot read either is said by the merge; the
        // desk's own file still decides.
        QString ignored;
        finding.earlier = EarlierOf(finding.earlier,
                                    OlderSide(m_run, *m_older, check.card, check.countThisRun, &ignored));
    }
    if (!m_claims)
        m_claims = std::make_unique<DeskClaims>(m_run.path);
    finding.earlier = EarlierOf(finding.earlier, m_claims->claim(check.card, m_run, kClaimsBusy).earlier);
    NoteServerSetting(m_run, &finding);
    if (!m_server)
        return finding;
    AddServerAnswer(m_run, m_serverWait, check,
                    m_server->claim(ClaimRow(m_run, check.card, finding), check.asked + m_serverWait,
                                    LateAnswer(m_guard, m_run, check.card, finding)),
                    &finding);
    return finding;
}

}  // namespace carddesk
