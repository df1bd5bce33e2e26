#include "journal/issue/IssueGuard.h"

#include "journal/issue/IssueFindings.h"
#include "journal/issue/LookUpWorker.h"
#include "journal/issue/PressReader.h"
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
// The press waits this long at most for its look-up: a disk that answers
// needs a few hundred microseconds at the worst, with the file's pages
// dropped from memory.
constexpr std::chrono::milliseconds kPressWait{50};
// A check handed to the guard's thread is answered by then whatever its
// look-up is doing (a disk that does not answer holds it in the kernel):
// the card is not held for the desk's journal, and the row says it went
// unchecked.
constexpr std::chrono::milliseconds kDeskWait{1000};

// The run as its checks see it: in the bits the desk's panel reads.
GuardedRun InPanelView(GuardedRun run, const IssuingSettings &settings)
{
    run.panelBits = NumberViewBits(settings.panel);
    return run;
}

}  // namespace

class IssueGuard::Impl {
public:
    Impl(IssueGuard &owner, GuardedRun run, const IssuingSettings &settings)
        : m_owner(owner), m_run(InPanelView(std::move(run), settings)), m_serverWait(settings.serverWait),
          m_late(std::make_shared<LateTarget>())
    {
        m_late->guard = &owner;
        if (!m_run.server.connInfo.empty())
            m_server = std::make_shared<ServerClaims>(m_run.server.connInfo, kServerTimeout);
        m_worker = std::make_unique<LookUpWorker>(&owner, m_run, m_serverWait, m_server, m_late);
        m_reader = std::make_unique<PressReader>(m_run);
    }

    ~Impl()
    {
        // A late answer still on its way tells nobody from now on.
        {
            std::lock_guard lock(m_late->mutex);
            m_late->guard = nullptr;
        }
        // A claim the worker waits on ends now; then its thread, then the
        // server's, which hands answers to this object's members.
        if (m_server)
            m_server->stop();
        m_worker.reset();
        m_server.reset();
        m_reader.reset();
    }

    bool hasServer() const { return m_server != nullptr; }

    // The desk's side read now for the press, or nothing when it cannot be
    // read at once (or this is not the guard's thread).
    std::optional<IssueFinding> deskNow(const QString &card, bool countThisRun)
    {
        if (QThread::currentThread() != m_owner.thread())
            return std::nullopt;
        m_atPress.fetch_add(1, std::memory_order_relaxed);
        std::optional<IssueFinding> finding = m_reader->read(card, countThisRun, kPressWait);
        if (!finding)
            return std::nullopt;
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
        handOff(std::move(check));
    }

    IssueGuard::LookUps lookUps() const
    {
        return {m_atPress.load(std::memory_order_relaxed), m_answeredAtPress.load(std::memory_order_relaxed),
                m_worker->lookUps()};
    }

    long long serverStatements() const { return m_server ? m_server->claimStatements() : 0; }

private:
    // To the guard's thread, answered there or, should its look-up not
    // return in time, by the wait's end: exactly once either way.
    void handOff(PendingCheck check)
    {
        auto once = std::make_shared<bool>(false);
        check.done = [once, done = std::move(check.done)](IssueFinding finding) {
            if (*once)
                return;
            *once = true;
            done(std::move(finding));
        };
        const std::chrono::milliseconds wait = (m_server ? m_serverWait : std::chrono::milliseconds(0)) + kDeskWait;
        // The wrapper above drops whichever of the two comes second; it runs
        // on the caller's thread, where Deliver hands both.
        QTimer::singleShot(wait, &m_owner, [this, late = check, wait]() mutable {
            IssueFinding finding;
            finding.deskProblem = QStringLiteral("the desk's journal %1 did not answer within %2 s")
                                      .arg(QDir::toNativeSeparators(m_run.path))
                                      .arg(double(wait.count()) / 1000.0);
            NoteServerSetting(m_run, &finding);
            if (m_server) {
                finding.deskOnly = true;
                if (finding.serverProblem.isEmpty())
                    finding.serverProblem = QStringLiteral(
                        "the server was not asked: the desk's journal did not answer");
            }
            Deliver(&m_owner, std::move(late), std::move(finding));
        });
        m_worker->post(std::move(check));
    }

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
            if (!m_server->abandon(pending->job, LateAnswer(m_late, m_run, pending->check.card, pending->desk)))
                return;
            IssueFinding finding = pending->desk;
            AddServerAnswer(m_run, m_serverWait, pending->check, std::nullopt, &finding);
            Deliver(guard, std::move(pending->check), std::move(finding));
        });
    }

    IssueGuard &m_owner;
    const GuardedRun m_run;
    const std::chrono::milliseconds m_serverWait;
    std::shared_ptr<ServerClaims> m_server;
    std::unique_ptr<LookUpWorker> m_worker;
    std::unique_ptr<PressReader> m_reader;
    const std::shared_ptr<LateTarget> m_late;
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
