/*
 * Turns a plan request into journal rows, and journal rows back into CSV text. Planning settles
 * the numbers first (given cards, a list or a range), then takes the batch's lock, looks for an
 * earlier plan of the name and for earlier issues of the numbers, and only then hands the rows to
 * the record callback. Listing and status take no lock: they replay the journal into BatchState
 * and print from that. Every outcome travels back as a CommandResult.
 */
#include "batch/logic/BatchCommands.h"

#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchLock.h"
#include "journal/core/EntryCsv.h"
#include "platform/profile/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace carddesk {

namespace {

// Leaves the output empty, so a caller that has already gathered text in its own result drops it
// by returning this.
CommandResult Fail(int code, const QString &why)
{
    return {code, {}, why + QLatin1Char('\n')};
}

// CsvField gives UTF-8 bytes; they are decoded again because the output is built as a QString.
QString Field(const QString &text)
{
    return QString::fromUtf8(CsvField(text));
}

}  // namespace

// The order matters. Checks of the request itself end with status 2 and come before the lock; from
// the lock on, a refusal is status 1, since it depends on the desk's or the server's state. The
// lock lives until the function returns, so it covers the name check, the search for earlier
// issues and the recording.
CommandResult PlanCommand(const PlanRequest &request, const DeskNumbers &desk, const QString &journalPath,
                          const QString &holder, const RecordRows &record)
{
    QString why;
    if (!CheckBatchName(request.name, &why))
        return Fail(2, why);
    if (request.port < 1 || request.port > 9)
        return Fail(2, QStringLiteral("the encoder's port is COM1 to COM9"));
    // Takes what stands before the first colon: w26:051,17493 gives w26. Text without a colon is
    // tried whole.
    const auto viewNamed = [](const QString &viewColonValue) {
        return NumberViewFromName(viewColonValue.section(QLatin1Char(':'), 0, 0).toStdString());
    };
    const std::optional<NumberView> given = request.listFile.isEmpty() ? viewNamed(request.first)
                                                                       : NumberViewFromName(request.view.toStdString());
    // Only views that leave out high digits need the desk's High=, so a faulty setting does not
    // stop a plan in a full view. A name that is no view leaves given empty and passes here; for a
    // list, the check below refuses it.
    if (given && NumberViewMissingHexDigits(*given) > 0 && !desk.highProblem.isEmpty())
        return Fail(2, QStringLiteral("%1 lacks the high digits of the card, and the desk's High= cannot be used: %2")
                           .arg(ViewName(*given), desk.highProblem));
    BatchPlan plan;
    plan.name = request.name;
    plan.port = request.port;
    plan.holders = request.holders;
    // Cards already assigned win over a list, and a list over a range. The holders were copied
    // above in every case, because a range may supply the numbers for them.
    if (!request.cards.empty()) {
        plan.cards = request.cards;
        plan.source = request.cardsSource;
    } else if (!request.listFile.isEmpty()) {
        const std::optional<NumberView> view = NumberViewFromName(request.view.toStdString());
        if (!view)
            return Fail(2, QStringLiteral("--view names the list's view: hex, dez10, dez8, w26, w26-8, w34, dez13 or "
                                          "w26-raw"));
        const RegularFileRead read = ReadRegularFile(QFile::encodeName(request.listFile).toStdString(), 64u << 20);
        if (!read.ok())
            return Fail(2, QStringLiteral("the list %1 cannot be read: %2")
                               .arg(request.listFile, read.status == RegularFileRead::Status::Absent
                                                          ? QStringLiteral("there is no such file")
                                                          : QString::fromStdString(read.why)));
        // On failure why is worded to follow the list's name and a comma in the message below.
        auto cards = ListNumbers(QString::fromUtf8(read.text), *view, desk.leadingHigh, &why);
        if (!cards)
            return Fail(2, QStringLiteral("the list %1, %2").arg(request.listFile, why));
        plan.cards = std::move(*cards);
        plan.source = QStringLiteral("list %1 in %2").arg(request.listFile, request.view);
    } else {
        auto cards = RangeNumbers(request.first, request.count, request.step, desk.leadingHigh, &why);
        if (!cards)
            return Fail(2, why);
        plan.cards = std::move(*cards);
        plan.source = QStringLiteral("from %1, step %2").arg(request.first).arg(request.step);
    }
    // Holders and numbers are paired by position, so the counts must agree; three holders for four
    // numbers are refused. No holders at all is a plain batch.
    if (!plan.holders.empty() && plan.holders.size() != plan.cards.size())
        return Fail(2, QStringLiteral("%1 holders for %2 numbers: a batch from holders has one number each")
                           .arg(plan.holders.size())
                           .arg(plan.cards.size()));
    // Different cards can still be one credential: to a w26 panel 0x1122334455 and 0x0A00334455
    // both read 051,17493. The searches for earlier issues also rely on this, since they keep one
    // plan position per panel key.
    if (const auto pair = SameCredentialInPlan(plan.cards, desk.panel))
        return Fail(2, QStringLiteral("%1 and %2 are one credential to the panel (%3 %4): a batch holds each once")
                           .arg(CardHex(plan.cards[pair->first]), CardHex(plan.cards[pair->second]),
                                ViewName(desk.panel), ViewText(plan.cards[pair->first], desk.panel)));

    // Held from the name's check to its rows on disk: a second planner of
    // the same name on this desk waits its turn or is told.
    BatchLock lock;
    QString heldBy;
    // An empty heldBy means the lock could not be made or taken at all, and why has the reason;
    // otherwise it names the other holder.
    if (!lock.take(journalPath, plan.name, holder, &heldBy, &why))
        return Fail(1, heldBy.isEmpty() ? why : QStringLiteral("the batch %1 is held by %2").arg(plan.name, heldBy));
    BatchState existing;
    // Read under the lock, so no other planner that takes the same lock can record this name
    // between the check and the rows.
    if (!ReadBatch(journalPath, plan.name, &existing, &why))
        return Fail(1, why);
    if (existing.planned())
        return Fail(1, QStringLiteral("a batch named %1 is planned on this desk already").arg(plan.name));

    std::vector<IssuedBefore> issued;
    // Must run before the server's search: this one clears the list, the other adds to it.
    if (!FindIssuedBefore(journalPath, plan.cards, desk.panel, &issued, &why))
        return Fail(1, why);
    // A number another desk issued is as much issued before: with a server
    // set and not answering, nothing is planned rather than planned unchecked.
    if (!request.server.empty() && !FindIssuedBeforeOnServer(request.server, plan.cards, desk.panel, &issued, &why))
        return Fail(1, QStringLiteral("the batch %1 is not planned: %2").arg(plan.name, why));
    CommandResult result;
    if (!issued.empty()) {
        result.out += IssuedBeforeText(issued.size(), plan.cards.size()) +
                      QStringLiteral(" (as the panel reads them, %1):\n").arg(ViewName(desk.panel));
        for (const IssuedBefore &i : issued)
            result.out += QStringLiteral("  ") + IssuedBeforeLine(i, desk.panel) + QLatin1Char('\n');
        switch (request.earlier) {
        case EarlierIssues::Refuse:
            result.exitCode = 1;
            result.err = QStringLiteral("the batch %1 is not planned: --leave-out leaves these numbers out, "
                                        "--issue-again plans them and asks at each one's Write\n")
                             .arg(plan.name);
            return result;
        // Numbers and holders are cut by the same list, which keeps each holder beside their
        // number. The positions in issued count from the uncut plan, so they no longer fit
        // plan.cards afterwards.
        case EarlierIssues::LeaveOut:
            plan.cards = WithoutIssued(plan.cards, issued);
            plan.holders = HoldersWithoutIssued(plan.holders, issued);
            plan.source += QStringLiteral("; %1 issued before left out").arg(issued.size());
            // The closing message takes front() and back() of the numbers, which needs at least
            // one.
            if (plan.cards.empty())
                return Fail(
                    1, QStringLiteral("every number was issued before: the batch %1 is not planned").arg(plan.name));
            break;
        // The numbers stay as they are; only the source text tells that some were issued before.
        case EarlierIssues::IssueAgain:
            plan.source += QStringLiteral("; %1 issued before, asked again at their Write").arg(issued.size());
            break;
        }
    }
    // Success here means the rows are on disk, so the lock is not let go before another planner
    // could read them.
    if (!record(PlanRows(plan), &why))
        return Fail(1, QStringLiteral("the batch %1 is not planned: %2").arg(plan.name, why));
    result.out += QStringLiteral("planned %1: %2 numbers, %3 to %4, on COM%5\n")
                      .arg(plan.name)
                      .arg(plan.cards.size())
                      .arg(CardHex(plan.cards.front()), CardHex(plan.cards.back()))
                      .arg(plan.port);
    return result;
}

// A journal without batches gives the header line alone and status 0.
CommandResult ListCommand(const QString &journalPath)
{
    std::vector<BatchState> batches;
    QString why;
    if (!ReadAllBatches(journalPath, &batches, &why))
        return Fail(1, why);
    CommandResult result;
    result.out = QStringLiteral("name,planned,verified,void,skipped,left,state\n");
    for (const BatchState &b : batches) {
        const BatchCounts c = b.counts();
        result.out += QStringLiteral("%1,%2,%3,%4,%5,%6,%7\n")
                          .arg(Field(b.name()))
                          .arg(c.planned)
                          .arg(c.verified)
                          .arg(c.voided)
                          .arg(c.skipped)
                          .arg(c.left)
                          .arg(b.finished() ? QStringLiteral("finished") : QStringLiteral("open"));
    }
    return result;
}

// The header and the rows are built by separate loops over desk.show and must add the same columns
// in the same order.
CommandResult StatusCommand(const QString &name, const DeskNumbers &desk, const QString &journalPath)
{
    BatchState state;
    QString why;
    if (!ReadBatch(journalPath, name, &state, &why))
        return Fail(1, why);
    if (!state.planned())
        return Fail(1, QStringLiteral("no batch named %1 is planned on this desk").arg(name));
    CommandResult result;
    result.out = QStringLiteral("position,card,state,voided");
    for (NumberView v : desk.show)
        result.out += QLatin1Char(',') + ViewName(v);
    // A batch planned from holders says whose each card is.
    const bool holders = std::any_of(state.numbers().begin(), state.numbers().end(),
                                     [](const BatchNumber &n) { return !n.holderId.isEmpty(); });
    // Decided over the whole batch before the header is written. If one number has a holder id,
    // every row gets both columns, empty where a number has none.
    if (holders)
        result.out += QStringLiteral(",name,id");
    result.out += QLatin1Char('\n');
    for (const BatchNumber &n : state.numbers()) {
        result.out += QStringLiteral("%1,%2,%3,%4").arg(n.position).arg(CardHex(n.card), n.stateWord()).arg(n.voided);
        // A view's text can hold a comma, as 051,17493 does, so it goes through the CSV quoting.
        for (NumberView v : desk.show)
            result.out += QLatin1Char(',') + Field(ViewText(n.card, v));
        if (holders)
            result.out += QLatin1Char(',') + Field(n.holderName) + QLatin1Char(',') + Field(n.holderId);
        result.out += QLatin1Char('\n');
    }
    return result;
}

}  // namespace carddesk
