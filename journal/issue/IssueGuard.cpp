#include "journal/issue/IssueGuard.h"

#include "journal/issue/DeskClaims.h"
#include "journal/issue/DeskIssues.h"
#include "journal/issue/IssueFindings.h"
#include "journal/issue/LookUpWorker.h"
#include "journal/issue/ServerClaims.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace carddesk {

namespace {

// A connect or a claim the server has not finished by then is given up and
// the connection made afresh for the next; long past any check's wait.
constexpr std::chrono::milliseconds kServerTimeout{5000};
// The press never waits on another program's lock: a file that cannot be
// read at once goes to the guard's thread, which waits a little.
constexpr int kPressBusyMs = 0;

}  // namespace

class IssueGuard::Impl {
public:
    Impl(IssueGuard &owner, GuardedRun run, const IssuingSettings &settings)
        : m_owner(owner), m_run(std::move(run)), m_serverWait(settings.serverWait),
          m_folder(QFileInfo(m_run.path).absolutePath())
    {
        if (!m_run.server.connInfo.empty())
            m_server = std::make_unique<ServerClaims>(m_run.server.connInfo, kServerTimeout);
        m_worker = std::make_unique<LookUpWorker>(&owner, m_run, m_serverWait, m_server.get());
    }

    ~Impl()
    {
        // A claim the worker waits on ends now; then its thread, then the
        // server's, which hands answers to this object's members.
        if (m_server)
            m_server->stop();
        m_worker.reset();
        m_server.reset();
        // The press's connection was made on the guard's thread, which is
        // the one destroying it.
        m_press.reset();
        m_pressOlder.reset();
        m_pressClaims.reset();
    }

    bool hasServer() const { return m_server != nullptr; }

    // The desk's side read now on the caller's thread, or nothing when it
    // cannot be read at once (or this is not the guard's thread).
    std::optional<IssueFinding> deskNow(const QString &card, bool countThisRun)
    {
        if (QThread::currentThread() != m_owner.thread())
            return std::nullopt;
        m_atPress.fetch_add(1, std::memory_order_relaxed);
        // A file not there yet in a folder that is: the desk's first card,
        // nothing issued. A folder not there is a mount or a disk away: the
        // guard's thread says so in its own time.
        if (!QFileInfo::exists(m_run.path) && !QDir(m_folder).exists())
            return std::nullopt;
        if (!m_press)
            m_press = std::make_unique<DeskIssues>(m_run.path, kPressBusyMs);
        QString problem;
        IssueFinding finding;
        finding.earlier = DeskSide(m_run, *m_press, card, countThisRun, &problem);
        // The account's rows from before this desk shared one journal count
        // from the first press, not from when the merge reaches them.
        if (problem.isEmpty() && OlderStillApart(m_run)) {
            if (!m_pressOlder)
                m_pressOlder = std::make_unique<DeskIssues>(m_run.older, kPressBusyMs);
            finding.earlier = EarlierOf(finding.earlier, OlderSide(m_run, *m_pressOlder, card, countThisRun, &problem));
        }
        if (!problem.isEmpty())
            return std::nullopt;
        // Another program of the desk that pressed the number a moment ago
        // may not have its row on disk yet: its claim is here at once. A
        // table another program holds this moment is waited on by the
        // guard's thread, never here.
        if (!m_pressClaims)
            m_pressClaims = std::make_unique<DeskClaims>(m_run.path);
        const DeskClaims::Claim claim = m_pressClaims->claim(card, m_run, std::chrono::milliseconds(0));
        if (claim.busy)
            return std::nullopt;
        finding.earlier = EarlierOf(finding.earlier, claim.earlier);
        NoteServerSetting(m_run, &finding);
        m_answeredAtPress.fetch_add(1, std::memory_order_relaxed);
        return finding;
    }

    void check(PendingCheck check)
    {
        if (m_server) {
            if (std::optional<IssueFinding> desk = deskNow(check.card, check.countThisRun)) {
                claimFromHere(std::move(check), std::move(*desk));
                return;
            }
        }
        m_worker->post(std::move(check));
    }

    IssueGuard::LookUps lookUps() const
    {
        return {m_atPress.load(std::memory_order_relaxed), m_answeredAtPress.load(std::memory_order_relaxed),
                m_worker->lookUps()};
    }

    long long serverStatements() const { return m_server ? m_server->claimStatements() : 0; }

private:
    // The claim goes to the server's thread from here, and its answer (or
    // the wait running out) comes straight back to the caller's thread, one
    // hand-off each way.
    void claimFromHere(PendingCheck check, IssueFinding desk)
    {
        struct Pending {
            PendingCheck check;
            IssueFinding desk;
            std::shared_ptr<ServerClaims::Job> job;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(check), std::move(desk), nullptr});
        IssueGuard *guard = &m_owner;
        // The server's thread is joined before the guard goes, so the guard
        // is there for every answer it hands on.
        pending->job = m_server->claimLater(ClaimRow(m_run, pending->check.card, pending->desk),
                                            [this, pending, guard](FirstIssueAnswer answer) {
                                                IssueFinding finding = pending->desk;
                                                AddServerAnswer(m_run, m_serverWait, pending->check, answer, &finding);
                                                Deliver(guard, std::move(pending->check), std::move(finding));
                                            });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending->check.asked + m_serverWait -
                                                                                std::chrono::steady_clock::now());
        // Decided under the lock the answer is handed on under: the answer
        // or the wait's end, never both.
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), guard, [this, pending, guard] {
            if (!m_server->abandon(pending->job, LateAnswer(guard, m_run, pending->check.card, pending->desk)))
                return;
            IssueFinding finding = pending->desk;
            AddServerAnswer(m_run, m_serverWait, pending->check, std::nullopt, &finding);
            Deliver(guard, std::move(pending->check), std::move(finding));
        });
    }

    IssueGuard &m_owner;
    const GuardedRun m_run;
    const std::chrono::milliseconds m_serverWait;
    const QString m_folder;
    std::unique_ptr<ServerClaims> m_server;
    std::unique_ptr<LookUpWorker> m_worker;
    std::unique_ptr<DeskIssues> m_press;  // the guard's thread's own
    std::unique_ptr<DeskIssues> m_pressOlder;
    std::unique_ptr<DeskClaims> m_pressClaims;
    std::atomic<long long> m_atPress{0};
    std::atomic<long long> m_answeredAtPress{0};
};

IssueGuard::IssueGuard(GuardedRun guarded, IssuingSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_impl(std::make_unique<Impl>(*this, std::move(guarded), m_settings))
{}

IssueGuard::~IssueGuard() = default;

void IssueGuard::check(const QString &card, bool countThisRun, QObject *context, std::function<void(IssueFinding)> done)
{
    PendingCheck c{card.toUpper(), countThisRun, context, std::move(done), std::chrono::steady_clock::now()};
    if (m_settings.reissue == ReissuePolicy::Allow) {
        Deliver(this, std::move(c), IssueFinding{});
        return;
    }
    m_impl->check(std::move(c));
}

std::optional<IssueFinding> IssueGuard::answerNow(const QString &card, bool countThisRun)
{
    if (m_settings.reissue == ReissuePolicy::Allow)
        return IssueFinding{};
    // With a server, the press's claim decides.
    if (m_impl->hasServer())
        return std::nullopt;
    return m_impl->deskNow(card.toUpper(), countThisRun);
}

IssueGuard::LookUps IssueGuard::lookUps() const
{
    return m_impl->lookUps();
}

long long IssueGuard::serverStatements() const
{
    return m_impl->serverStatements();
}

}  // namespace carddesk
