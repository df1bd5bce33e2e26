#include "journal/issue/IssueFindings.h"

#include "journal/issue/DeskIssues.h"
#include "platform/threads/QueuedCall.h"

#include <QThread>

#include <algorithm>

namespace carddesk {

std::optional<EarlierIssue> EarlierOf(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return b->at < a->at ? b : a;
}

std::optional<EarlierIssue> LaterOf(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return a->at > b->at ? a : b;
}

namespace {

EarlierIssue IssueOf(const JournalEntry &e, const RunSentCards &sent)
{
    EarlierIssue i;
    i.at = e.at;
    i.desk = e.desk;
    i.operatorName = e.operatorName;
    i.program = e.program;
    i.runId = e.runId;
    i.id = e.id;
    i.check = sent.checkOf(e.id);
    i.card = e.cardHex;
    return i;
}

bool SameIssue(const EarlierIssue &a, const EarlierIssue &b)
{
    return !a.id.isEmpty() ? a.id == b.id : a.at == b.at && a.runId == b.runId;
}

}  // namespace

void DeskSide(const GuardedRun &run, DeskIssues &desk, const QString &card, bool countThisRun, IssueFinding *finding,
              QString *problem)
{
    // The other runs' issues from the file; this run's, which are known
    // here before they reach the file, from memory.
    const DeskHistory other = desk.history(card, run.runId, problem);
    std::optional<EarlierIssue> first = other.first, latest = other.latest;
    qint64 times = other.times;
    if (countThisRun) {
        if (const std::optional<RunIssues> mine = run.sent->issuesInView(card, run.panelBits)) {
            first = EarlierOf(IssueOf(mine->first, *run.sent), first);
            latest = LaterOf(latest, IssueOf(mine->latest, *run.sent));
            times += mine->times;
        }
    }
    finding->times = first ? std::max<qint64>(times, 1) : 0;
    // A Finch or Linnet run is one issue: its last frame's check is that
    // card's (Write pressed again for a card that did not take), and it is
    // no later issue of its own.
    if (first && latest && latest->runId == first->runId && RunIsOneIssue(first->program)) {
        if (!latest->check.isEmpty())
            first->check = latest->check;
        latest.reset();
    }
    finding->earlier = first;
    finding->latest = first && latest && finding->times >= 2 && !SameIssue(*first, *latest) ? latest : std::nullopt;
}

bool OlderStillApart(const GuardedRun &run)
{
    return !run.older.isEmpty() && !(run.olderMerged && run.olderMerged->load());
}

void AddOlderSide(const GuardedRun &run, DeskIssues &older, const QString &card, IssueFinding *finding,
                  QString *problem)
{
    // This run writes to the desk's file alone: every row here is another
    // run's.
    const DeskHistory h = older.history(card, run.runId, problem);
    if (!h.first)
        return;
    finding->times = std::max<qint64>(finding->times, 1) + h.times;
    if (finding->earlier && h.first->at < finding->earlier->at && !finding->latest)
        finding->latest = finding->earlier;
    finding->earlier = EarlierOf(finding->earlier, h.first);
}

void NoteServerSetting(const GuardedRun &run, IssueFinding *finding)
{
    if (!run.server.problem.isEmpty()) {
        // A server was meant to be asked: the row says the desk decided alone.
        finding->deskOnly = true;
        finding->serverProblem = run.server.problem;
    }
}

FirstIssueRow ClaimRow(const GuardedRun &run, const QString &card, const IssueFinding &desk)
{
    FirstIssueRow row;
    row.card = card;
    row.panelBits = run.panelBits;
    if (desk.earlier) {
        // The server keeps the first issue of what the panel reads: the
        // earlier card, where this desk knows one.
        if (!desk.earlier->card.isEmpty())
            row.card = desk.earlier->card;
        row.at = desk.earlier->at;
        row.desk = desk.earlier->desk;
        row.operatorName = desk.earlier->operatorName;
        row.program = desk.earlier->program;
        row.runId = desk.earlier->runId;
    } else {
        row.at = QDateTime::currentDateTimeUtc();
        row.desk = run.desk;
        row.operatorName = run.operatorName;
        row.program = run.program;
        row.runId = run.runId;
    }
    return row;
}

void AddServerAnswer(const GuardedRun &run, std::chrono::milliseconds serverWait, const PendingCheck &check,
                     const std::optional<FirstIssueAnswer> &answer, IssueFinding *finding)
{
    if (!answer || !answer->ok) {
        finding->deskOnly = true;
        finding->serverProblem =
            answer ? answer->error
                   : QStringLiteral("the journal server did not answer within %1 ms").arg(serverWait.count());
        return;
    }
    if (answer->inserted)
        return;
    const FirstIssueRow &stored = answer->stored;
    // This run's own claim is an issue only when this run sent the number
    // and the caller counts this run: a claim made for a frame that then did
    // not go (No, a failed write) holds nothing back here.
    if (stored.runId == run.runId && !(check.countThisRun && run.sent->issuesInView(check.card, run.panelBits)))
        return;
    EarlierIssue server;
    server.at = stored.at;
    server.desk = stored.desk;
    server.operatorName = stored.operatorName;
    server.program = stored.program;
    server.runId = stored.runId;
    server.card = stored.card;
    server.fromServer = true;
    // The server's first issue is one this desk knows when it names a run
    // the desk has seen issue the number (a claim's time is the press's,
    // not its row's); otherwise one more issue, and another desk may have
    // made more the server does not tell.
    const auto sameRun = [&](const std::optional<EarlierIssue> &known) {
        return known && !server.runId.isEmpty() && known->runId == server.runId;
    };
    if (sameRun(finding->earlier) || sameRun(finding->latest)) {
        if (finding->earlier)
            finding->earlier->fromServer = true;
        return;
    }
    const std::optional<EarlierIssue> known = finding->earlier;
    finding->earlier = EarlierOf(known, server);
    if (known) {
        finding->latest = LaterOf(finding->latest ? finding->latest : known, server);
        if (finding->latest && SameIssue(*finding->latest, *finding->earlier))
            finding->latest.reset();
    }
    finding->times = std::max<qint64>(finding->times, known ? 1 : 0) + 1;
    finding->timesAtLeast = true;
}

void AddDeskClaim(const std::optional<EarlierIssue> &claim, IssueFinding *finding)
{
    if (!claim)
        return;
    const auto sameRun = [&](const std::optional<EarlierIssue> &known) {
        return known && known->runId == claim->runId;
    };
    if (sameRun(finding->earlier) || sameRun(finding->latest))
        return;
    const std::optional<EarlierIssue> known = finding->earlier;
    finding->earlier = EarlierOf(known, claim);
    if (known) {
        finding->latest = LaterOf(finding->latest ? finding->latest : known, claim);
        if (finding->latest && SameIssue(*finding->latest, *finding->earlier))
            finding->latest.reset();
    }
    finding->times = std::max<qint64>(finding->times, known ? 1 : 0) + 1;
}

std::function<void(FirstIssueAnswer)> LateAnswer(std::shared_ptr<LateTarget> target, const GuardedRun &run,
                                                 const QString &card, const IssueFinding &desk)
{
    // The operator was asked about what the desk found: the server's answer
    // adds nothing to tell.
    if (desk.earlier)
        return {};
    return [target = std::move(target), runId = run.runId, sent = run.sent, card](FirstIssueAnswer answer) {
        if (!answer.ok || answer.inserted || answer.stored.runId == runId || !sent->first(card))
            return;
        EarlierIssue first;
        first.at = answer.stored.at;
        first.desk = answer.stored.desk;
        first.operatorName = answer.stored.operatorName;
        first.program = answer.stored.program;
        first.runId = answer.stored.runId;
        first.fromServer = true;
        // Queued under the lock the guard's going takes: a guard that went
        // is never touched.
        std::lock_guard lock(target->mutex);
        if (IssueGuard *guard = target->guard)
            QueueCall(guard, [guard, card, first] { emit guard->lateDuplicate(card, first); });
    };
}

void Deliver(QObject *guard, PendingCheck check, IssueFinding finding)
{
    QueueCall(guard, [context = check.context, done = std::move(check.done), finding = std::move(finding)] {
        if (!context)
            return;
        if (context->thread() == QThread::currentThread())
            done(finding);
        else
            QueueCall(context.data(), [done, finding] { done(finding); });
    });
}

}  // namespace carddesk
