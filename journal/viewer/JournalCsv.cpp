/*
 * Lays out the numbers issued more than once as CSV: ten fixed columns, then one for each view
 * CardViewColumns() gives. The header and the fields are built apart, so both need the same list
 * of views for the columns to line up; DuplicatesCsvRecord() then turns either list into a line.
 */
#include "journal/viewer/JournalCsv.h"

namespace carddesk {

QStringList DuplicatesCsvHeader(const std::vector<NumberView> &views)
{
    QStringList header{"card", "runs",       "desks",     "times sent", "first",
                       "last", "desk names", "operators", "programs",   "issues"};
    for (const NumberView v : CardViewColumns(views))
        header << QString::fromLatin1(NumberViewName(v).data(), qsizetype(NumberViewName(v).size()));
    return header;
}

QByteArray DuplicatesCsvRecord(const QStringList &fields)
{
    // Zero-based places of runs, desks and times sent in the header; they move when its columns
    // do.
    static const QList<int> numbers{1, 2, 3};
    return CsvRecord(fields, numbers);
}

QString IssueText(const NumberIssue &issue, const std::function<QString(const QDateTime &)> &timeText)
{
    // One arg() call fills all four places at once, so a %1 inside a desk's name is not taken for
    // a place.
    return QStringLiteral("%1 %2 by %3 at %4").arg(timeText(issue.at), issue.program, issue.operatorName, issue.desk);
}

QStringList DuplicatesCsvFields(const DuplicateNumber &d, const std::function<QString(const QDateTime &)> &timeText,
                                const std::vector<NumberView> &views)
{
    QStringList issues;
    // A number as a panel reads it may stand for several cards: each issue
    // says which.
    for (const NumberIssue &i : d.issues)
        issues << (i.card.isEmpty() || i.card == d.cardHex
                       ? IssueText(i, timeText)
                       : QStringLiteral("%1 (card %2)").arg(IssueText(i, timeText), i.card));
    // In the order of the header's ten names.
    QStringList fields{d.cardHex,
                       QString::number(d.runs),
                       QString::number(d.desks),
                       QString::number(d.sends),
                       timeText(d.first),
                       timeText(d.last),
                       d.deskNames.join(QStringLiteral(", ")),
                       d.operators.join(QStringLiteral(", ")),
                       d.programs.join(QStringLiteral(", ")),
                       issues.join(QStringLiteral("; "))};
    for (const NumberView v : CardViewColumns(views))
        fields << CardInView(d.cardHex, v);
    return fields;
}

}  // namespace carddesk
