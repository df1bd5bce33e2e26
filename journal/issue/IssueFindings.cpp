#include "journal/issue/IssueFindings.h"

#include "journal/issue/DeskIssues.h"

#include <QThread>

namespace carddesk {

std::optional<EarlierIssue> EarlierOf(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return b->at < a->at ? b : a;
}

std::optional<EarlierIssue> DeskSide(const GuardedRun &run, DeskIssues &desk, const QString &card, bool countThisRun,
                                     QString *problem)
{
    std::optional<EarlierIssue> mine;
    // This run's rows are known here before they reach the file.
    if (countThisRun) {
        if (const auto sent = run.sent->first(card)) {
            EarlierIssue i;
            i.at = sent->at;
            i.desk = sent->desk;
            i.operatorName = sent->operatorName;
            i.program = sent->program;
            i.runId = sent->runId;
            mine = i;
        }
    }
    return EarlierOf(mine, desk.first(card, countThisRun ? QString() : run.runId, problem));
}

bool OlderStillApart(const GuardedRun &run)
{
    return !run.older.isEmpty() && !(run.olderMerged && run.olderMerged->load());
}

std::optional<EarlierIssue> OlderSide(const GuardedRun &run, DeskIssues &older, const QString &card, bool countThisRun,
                                      QString *problem)
{
    return older.first(card, countThisRun ? QString() : run.runId, problem);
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
    if (desk.earlier) {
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
    if (stored.runId == run.runId && !(check.countThisRun && run.sent->first(check.card)))
        return;
    EarlierIssue server;
    server.at = stored.at;
    server.desk = stored.desk;
    server.operatorName = stored.operatorName;
    server.program = stored.program;
    server.runId = stored.runId;
    server.fromServer = true;
    finding->earlier = EarlierOf(finding->earlier, server);
}

std::function<void(FirstIssueAnswer)> LateAnswer(IssueGuard *guard, const GuardedRun &run, const QString &card,
                                                 const IssueFinding &desk)
{
    // The operator was asked about what the desk found: the server's answer
    // adds nothing to tell.
    if (desk.earlier)
        return {};
    return [guard, runId = run.runId, sent = run.sent, card](FirstIssueAnswer answer) {
        if (!answer.ok || answer.inserted || answer.stored.runId == runId || !sent->first(card))
            return;
        EarlierIssue first;
        first.at = answer.stored.at;
        first.desk = answer.stored.desk;
        first.operatorName = answer.stored.operatorName;
        first.program = answer.stored.program;
        first.runId = answer.stored.runId;
        first.fromServer = true;
        // The guard outlives the server's thread, which is joined first.
        QMetaObject::invokeMethod(
            guard, [guard, card, first] { emit guard->lateDuplicate(card, first); }, Qt::QueuedConnection);
    };
}

void Deliver(QObject *guard, PendingCheck check, IssueFinding finding)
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

}  // namespace carddesk
