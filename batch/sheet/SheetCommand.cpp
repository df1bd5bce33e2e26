/*
 * Produces the hand-over sheet for one batch: the state is read from the journal, reduced to
 * heading and rows, and passed on to be drawn and written. Cards that do not count as handed over
 * get no row, though the heading still gives the batch's planned, void and skipped counts. A
 * missing file name ends with code 2 before the journal is read; later failures end with 1 and a
 * reason.
 */
#include "batch/sheet/SheetCommand.h"

#include "batch/export/ExportCommand.h"
#include "batch/logic/BatchJournal.h"

#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace carddesk {

namespace {

CommandResult Fail(int code, const QString &why)
{
    return {code, {}, why + QLatin1Char('\n')};
}

// Falls back to the numeric user id when the account has no passwd entry, so the name is never
// empty for that reason.
QString AccountName()
{
    if (const passwd *pw = ::getpwuid(::getuid())) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return QString::number(::getuid());
}

}  // namespace

void SheetOfBatch(const BatchState &state, const DeskNumbers &desk, const QString &here, const QString &me,
                  SheetHeading *heading, QList<SheetRow> *rows)
{
    const BatchCounts counts = state.counts();
    heading->batch = state.name();
    heading->planned = counts.planned;
    heading->verified = counts.verified;
    heading->voided = counts.voided;
    heading->skipped = counts.skipped;
    heading->views.clear();
    for (NumberView v : desk.show) {
        heading->views << ViewName(v);
    }
    QStringList desks;
    QStringList operators;
    rows->clear();
    int unchecked = 0;
    for (const BatchNumber &n : state.numbers()) {
        if (!HandedOver(n)) {
            continue;
        }
        SheetRow r;
        r.position = n.position;
        r.holder = n.holderName;
        r.id = n.holderId;
        // Goes through the same list in the same order as the heading's views above; the sheet
        // pairs numbers with columns by index alone.
        for (NumberView v : desk.show) {
            r.numbers << ViewText(n.card, v);
        }
        r.issuedAt = n.writtenAt.toLocalTime();
        r.verified = n.stand == Stand::Verified;
        unchecked += r.verified ? 0 : 1;
        // Keeps each desk once, in order of first appearance: cards written on desk-1, desk-2 and
        // desk-1 give "desk-1, desk-2".
        if (!n.writtenOn.isEmpty() && !desks.contains(n.writtenOn)) {
            desks << n.writtenOn;
        }
        if (!n.writtenBy.isEmpty() && !operators.contains(n.writtenBy)) {
            operators << n.writtenBy;
        }
        rows->append(r);
    }
    // Counted from the rows themselves, so it matches the lines marked as not read back on the
    // sheet.
    heading->unchecked = unchecked;
    heading->desk = desks.isEmpty() ? here : desks.join(QStringLiteral(", "));
    heading->operatorName = operators.isEmpty() ? me : operators.join(QStringLiteral(", "));
    heading->printedAt = QDateTime::currentDateTime();
}

CommandResult SheetCommand(const QString &name, const QString &path, SheetPaper paper, const DeskNumbers &desk,
                           const QString &journalPath)
{
    if (path.isEmpty()) {
        return Fail(2, QStringLiteral("--sheet NAME FILE.pdf names the file to write"));
    }
    BatchState state;
    QString why;
    if (!ReadBatch(journalPath, name, &state, &why)) {
        return Fail(1, why);
    }
    if (!state.planned()) {
        return Fail(1, QStringLiteral("no batch named %1 is planned on this desk").arg(name));
    }
    SheetHeading heading;
    QList<SheetRow> rows;
    SheetOfBatch(state, desk, QSysInfo::machineHostName(), AccountName(), &heading, &rows);
    if (!WriteHandoverSheet(path, heading, rows, paper, &why)) {
        return Fail(1, QStringLiteral("the sheet was not written: %1").arg(why));
    }
    return {0, QStringLiteral("%1: the hand-over sheet of %2 cards\n").arg(path).arg(rows.size()), {}};
}

}  // namespace carddesk
