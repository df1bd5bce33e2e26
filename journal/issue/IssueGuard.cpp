#include "journal/issue/IssueGuard.h"

#include "journal/issue/DeskIssues.h"
#include "journal/issue/DeskWatch.h"
#include "journal/issue/ServerClaims.h"

#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace carddesk {

namespace {

// A reader of a WAL file waits only for a checkpoint or another program's
// recovery; past this the file is stuck, and the card is not held for it.
constexpr int kDeskBusyMs = 100;
// A connect or a claim the server has not finished by then is given up and
// the connection made afresh for the next; long past any check's wait.
constexpr std::chrono::milliseconds kServerTimeout{5000};
// Numbers kept looked up ahead of a press: the one in the box, and a few
// before it for a window that steps back or for several windows.
constexpr std::size_t kPreparedCards = 4;
// After the desk's file changed, its numbers are looked up once more this
// much later, past a commit's sync on a slow disk.
constexpr std::chrono::milliseconds kCatchUp{100};

}  // namespace

namespace {

struct Check {
    QString card;
    bool countThisRun = false;
    QPointer<QObject> context;
    std::function<void(IssueFinding)> done;
    std::chrono::steady_clock::time_point asked;
};

// The earlier of two issues; the first when both are at one time.
std::optional<EarlierIssue> Earlier(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return b->at < a->at ? b : a;
}

// The later of two issues; the second when both are at one time.
std::optional<EarlierIssue> Later(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return a->at > b->at ? a : b;
}

EarlierIssue IssueOf(const JournalEntry &e)
{
    EarlierIssue i;
    i.at = e.at;
    i.desk = e.desk;
    i.operatorName = e.operatorName;
    i.program = e.program;
    i.runId = e.runId;
    i.id = e.id;
    return i;
}

bool SameIssue(const EarlierIssue &a, const EarlierIssue &b)
{
    return !a.id.isEmpty() ? a.id == b.id : a.at == b.at && a.runId == b.runId;
}

// Puts the first, the latest and the count of a number's issues into the
// finding: the desk's file (other runs) and, when they count, this run's.
void AddIssues(IssueFinding *f, const DeskHistory &desk, const std::optional<RunIssues> &mine, const RunSentCards &sent)
{
    std::optional<EarlierIssue> first = desk.first, latest = desk.latest;
    qint64 times = desk.times;
    if (mine) {
        EarlierIssue myFirst = IssueOf(mine->first), myLatest = IssueOf(mine->latest);
        myFirst.check = sent.checkOf(myFirst.id);
        myLatest.check = sent.checkOf(myLatest.id);
        first = Earlier(myFirst, first);
        latest = Later(latest, myLatest);
        times += mine->times;
    }
    f->times = first ? std::max<qint64>(times, 1) : 0;
    // A Finch or Linnet run is one issue: its last frame's check is that
    // card's (Write pressed again for a card that did not take), and it is
    // no later issue of its own.
    if (first && latest && latest->runId == first->runId && RunIsOneIssue(first->program)) {
        if (!latest->check.isEmpty())
            first->check = latest->check;
        latest.reset();
    }
    f->earlier = first;
    f->latest = first && latest && f->times >= 2 && !SameIssue(*first, *latest) ? latest : std::nullopt;
}

// Hands a finding to the caller on the guard's thread, where the caller's
// context is checked before it is used.
void Deliver(QObject *guard, Check check, IssueFinding finding)
{
    QMetaObject::invokeMethod(
        guard,
        [context = check.context, done = std::move(check.done), finding = std::move(finding)] {
            if (!context)
                return;
            if (context->thread() == QThread::currentThread())
                done(finding);
            else
                QMetaObject::invokeMethod(
                    context.data(), [done, finding] { done(finding); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

}  // namespace

class IssueGuard::Worker {
public:
    Worker(IssueGuard &owner, const GuardedRun &guarded, const IssuingSettings &settings)
        : m_owner(owner), m_path(guarded.path), m_runId(guarded.runId), m_desk(guarded.desk),
          m_operator(guarded.operatorName), m_program(guarded.program), m_sent(guarded.sent),
          m_serverSetting(guarded.server), m_serverWait(settings.serverWait)
    {
        if (!m_serverSetting.connInfo.empty())
            m_server = std::make_unique<ServerClaims>(m_serverSetting.connInfo, kServerTimeout);
        m_watch = std::make_unique<DeskWatch>(m_path, [this] { refreshPrepared(); });
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_server)
            m_server->stop();
        m_thread.join();
        // After the thread that reads its marks; its own thread only sets a
        // flag here, which nobody reads any more.
        m_watch.reset();
        m_server.reset();
    }

    void post(Check check)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(check));
        }
        m_wake.notify_all();
    }

    void prepare(const QString &card)
    {
        {
            std::lock_guard lock(m_mutex);
            if (std::find(m_toPrepare.begin(), m_toPrepare.end(), card) != m_toPrepare.end())
                return;
            m_toPrepare.push_back(card);
        }
        m_wake.notify_all();
    }

    bool lookedUpAhead(const QString &card) { return deskAhead(card, false).has_value(); }

    long long serverStatements() const { return m_server ? m_server->claimStatements() : 0; }

    std::optional<IssueFinding> answerNow(const QString &card, bool countThisRun)
    {
        // With a server, the press's claim decides.
        if (m_server)
            return std::nullopt;
        return deskAhead(card, countThisRun);
    }

    // With a server and the desk's side looked up ahead: the claim goes to
    // the server's thread from here, and its answer (or the wait running
    // out) comes straight back to the caller's thread, one hand-off each
    // way. False when the desk's side must be looked up first.
    bool checkAhead(Check &check, QObject *guard)
    {
        if (!m_server)
            return false;
        std::optional<IssueFinding> desk = deskAhead(check.card, check.countThisRun);
        if (!desk)
            return false;
        struct Pending {
            Check check;
            IssueFinding desk;
            std::shared_ptr<ServerClaims::Job> job;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(check), std::move(*desk), nullptr});
        // The server's thread is joined before the guard goes, so the guard
        // is there for every answer it hands on.
        pending->job = m_server->claimLater(claimRow(pending->check.card, pending->desk),
                                            [this, pending, guard](FirstIssueAnswer answer) {
                                                IssueFinding finding = pending->desk;
                                                addServerAnswer(&finding, pending->check, answer);
                                                Deliver(guard, std::move(pending->check), std::move(finding));
                                            });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending->check.asked + m_serverWait -
                                                                                std::chrono::steady_clock::now());
        // Decided under the lock the answer is handed on under: the answer
        // or the wait's end, never both.
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), guard, [this, pending, guard] {
            if (!m_server->abandon(pending->job))
                return;
            IssueFinding finding = pending->desk;
            addServerAnswer(&finding, pending->check, std::nullopt);
            Deliver(guard, std::move(pending->check), std::move(finding));
        });
        return true;
    }

private:
    void run()
    {
        for (;;) {
            Check check;
            QString card;
            bool refresh = false;
            {
                std::unique_lock lock(m_mutex);
                const auto ready = [this] { return m_stop || !m_queue.empty() || !m_toPrepare.empty() || m_refresh; };
                if (m_catchUp)
                    m_wake.wait_until(lock, *m_catchUp, ready);
                else
                    m_wake.wait(lock, ready);
                if (m_stop)
                    break;
                // A press waiting comes before any lookup ahead.
                if (!m_queue.empty()) {
                    check = std::move(m_queue.front());
                    m_queue.pop_front();
                } else if (!m_toPrepare.empty()) {
                    card = std::move(m_toPrepare.front());
                    m_toPrepare.pop_front();
                } else if (m_refresh) {
                    refresh = true;
                    m_refresh = false;
                    // Once more a moment later: a writer of another release
                    // does not touch the file once its commit is readable,
                    // and this lookup may have been made a moment too soon.
                    if (!m_catchUp)
                        m_catchUp = std::chrono::steady_clock::now() + kCatchUp;
                } else if (m_catchUp && std::chrono::steady_clock::now() >= *m_catchUp) {
                    refresh = true;
                    m_catchUp.reset();
                }
            }
            if (!m_deskIssues)
                m_deskIssues.emplace(m_path, kDeskBusyMs);
            if (check.done) {
                IssueFinding finding = find(check);
                Deliver(&m_owner, std::move(check), std::move(finding));
            } else if (!card.isEmpty()) {
                m_wanted.erase(std::remove(m_wanted.begin(), m_wanted.end(), card), m_wanted.end());
                m_wanted.push_front(card);
                if (m_wanted.size() > kPreparedCards) {
                    std::lock_guard lock(m_preparedMutex);
                    m_prepared.remove(m_wanted.back());
                    m_wanted.pop_back();
                }
                lookAhead(card);
            } else if (refresh) {
                for (const QString &wanted : m_wanted)
                    lookAhead(wanted);
            }
        }
        // The file's connection is made and dropped on this thread alone.
        m_deskIssues.reset();
    }

    IssueFinding find(const Check &check)
    {
        IssueFinding finding;
        lookUpDesk(&finding, check.card, check.countThisRun);
        noteServerSetting(&finding);
        if (!m_server)
            return finding;
        addServerAnswer(&finding, check, m_server->claim(claimRow(check.card, finding), check.asked + m_serverWait));
        return finding;
    }

    // The claim names the earliest issue this desk knows, else this run
    // now: the server keeps whichever came first.
    FirstIssueRow claimRow(const QString &card, const IssueFinding &desk) const
    {
        FirstIssueRow row;
        row.card = card;
        if (desk.earlier) {
            row.at = desk.earlier->at;
            row.desk = desk.earlier->desk;
            row.operatorName = desk.earlier->operatorName;
            row.program = desk.earlier->program;
            row.runId = desk.earlier->runId;
        } else {
            row.at = QDateTime::currentDateTimeUtc();
            row.desk = m_desk;
            row.operatorName = m_operator;
            row.program = m_program;
            row.runId = m_runId;
        }
        return row;
    }

    // The server's say added to the desk's finding; nothing: the wait ran
    // out first. Any thread.
    void addServerAnswer(IssueFinding *finding, const Check &check, const std::optional<FirstIssueAnswer> &answer) const
    {
        if (!answer || !answer->ok) {
            finding->deskOnly = true;
            finding->serverProblem =
                answer ? answer->error
                       : QStringLiteral("the journal server did not answer within %1 ms").arg(m_serverWait.count());
            return;
        }
        if (answer->inserted)
            return;
        const FirstIssueRow &stored = answer->stored;
        // This run's own claim is an issue only when this run sent the
        // number and the caller counts this run: a claim made for a frame
        // that then did not go (No, a failed write) holds nothing back here.
        if (stored.runId == m_runId && !(check.countThisRun && m_sent->first(check.card)))
            return;
        EarlierIssue server;
        server.at = stored.at;
        server.desk = stored.desk;
        server.operatorName = stored.operatorName;
        server.program = stored.program;
        server.runId = stored.runId;
        server.fromServer = true;
        // The server's first issue is one this desk knows when it names a
        // run the desk has seen issue the number (a claim's time is the
        // press's, not its row's); otherwise one more issue, and another
        // desk may have made more the server does not tell.
        const auto sameRun = [&](const std::optional<EarlierIssue> &known) {
            return known && !server.runId.isEmpty() && known->runId == server.runId;
        };
        if (sameRun(finding->earlier) || sameRun(finding->latest)) {
            if (finding->earlier)
                finding->earlier->fromServer = true;
            return;
        }
        const std::optional<EarlierIssue> known = finding->earlier;
        finding->earlier = Earlier(known, server);
        if (known) {
            finding->latest = Later(finding->latest ? finding->latest : known, server);
            if (finding->latest && SameIssue(*finding->latest, *finding->earlier))
                finding->latest.reset();
        }
        finding->times = std::max<qint64>(finding->times, known ? 1 : 0) + 1;
        finding->timesAtLeast = true;
    }

    // The desk's side of a check from the lookup ahead, while it stands;
    // this run's rows from memory. Any thread.
    std::optional<IssueFinding> deskAhead(const QString &card, bool countThisRun)
    {
        DeskHistory other;
        {
            std::lock_guard lock(m_preparedMutex);
            const auto it = m_prepared.constFind(card);
            if (it == m_prepared.cend() || !m_watch->unchangedSince(it->mark))
                return std::nullopt;
            other = it->other;
        }
        IssueFinding finding;
        // This run's rows, from the moment they were recorded: the lookup
        // ahead read only the other runs' rows.
        AddIssues(&finding, other, countThisRun ? m_sent->issues(card) : std::nullopt, *m_sent);
        noteServerSetting(&finding);
        return finding;
    }

    void noteServerSetting(IssueFinding *finding) const
    {
        if (!m_serverSetting.problem.isEmpty()) {
            // A server was meant to be asked: the row says the desk decided alone.
            finding->deskOnly = true;
            finding->serverProblem = m_serverSetting.problem;
        }
    }

    // From the watch's thread: the folder changed, every lookup ahead is
    // made again (those standing no longer count from this moment).
    void refreshPrepared()
    {
        {
            std::lock_guard lock(m_mutex);
            m_refresh = true;
        }
        m_wake.notify_all();
    }

    // The other runs' first issue of card, kept with the watch's mark from
    // before the file was read. A file that cannot be read keeps nothing:
    // the press looks again and says why.
    void lookAhead(const QString &card)
    {
        const std::uint64_t mark = m_watch->mark();
        QString problem;
        const DeskHistory other = m_deskIssues->history(card, m_runId, &problem);
        std::lock_guard lock(m_preparedMutex);
        if (problem.isEmpty())
            m_prepared.insert(card, Prepared{mark, other});
        else
            m_prepared.remove(card);
    }

    // The other runs' issues from the file; this run's, which are known
    // here before they reach the file, from memory.
    void lookUpDesk(IssueFinding *finding, const QString &card, bool countThisRun)
    {
        const DeskHistory desk = m_deskIssues->history(card, m_runId, &finding->deskProblem);
        AddIssues(finding, desk, countThisRun ? m_sent->issues(card) : std::nullopt, *m_sent);
    }

    IssueGuard &m_owner;
    const QString m_path;
    const QString m_runId;
    const QString m_desk;
    const QString m_operator;
    const QString m_program;
    const std::shared_ptr<const RunSentCards> m_sent;
    const ServerSetting m_serverSetting;
    const std::chrono::milliseconds m_serverWait;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Check> m_queue;
    std::deque<QString> m_toPrepare;
    bool m_refresh = false;
    std::optional<std::chrono::steady_clock::time_point> m_catchUp;  // a lookup again then
    bool m_stop = false;

    // The worker thread's own.
    std::optional<DeskIssues> m_deskIssues;
    std::deque<QString> m_wanted;  // the numbers kept looked up, the latest first

    struct Prepared {
        std::uint64_t mark = 0;
        DeskHistory other;
    };
    std::mutex m_preparedMutex;
    QHash<QString, Prepared> m_prepared;

    std::unique_ptr<DeskWatch> m_watch;

    std::unique_ptr<ServerClaims> m_server;
    std::thread m_thread;
};

IssueGuard::IssueGuard(GuardedRun guarded, IssuingSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_worker(std::make_unique<Worker>(*this, guarded, m_settings))
{}

IssueGuard::~IssueGuard() = default;

void IssueGuard::check(const QString &card, bool countThisRun, QObject *context, std::function<void(IssueFinding)> done)
{
    Check c{card.toUpper(), countThisRun, context, std::move(done), std::chrono::steady_clock::now()};
    if (m_settings.reissue == ReissuePolicy::Allow) {
        Deliver(this, std::move(c), IssueFinding{});
        return;
    }
    if (m_worker->checkAhead(c, this))
        return;
    m_worker->post(std::move(c));
}

void IssueGuard::prepare(const QString &card)
{
    if (m_settings.reissue != ReissuePolicy::Allow)
        m_worker->prepare(card.toUpper());
}

bool IssueGuard::lookedUpAhead(const QString &card)
{
    return m_worker->lookedUpAhead(card.toUpper());
}

long long IssueGuard::serverStatements() const
{
    return m_worker->serverStatements();
}

std::optional<IssueFinding> IssueGuard::answerNow(const QString &card, bool countThisRun)
{
    if (m_settings.reissue == ReissuePolicy::Allow)
        return IssueFinding{};
    return m_worker->answerNow(card.toUpper(), countThisRun);
}

}  // namespace carddesk
