#include "journal/viewer/JournalCsv.h"

namespace carddesk {

QStringList DuplicatesCsvHeader()
{
    return {"card", "runs", "desks", "times sent", "first", "last", "desk names", "operators", "programs", "issues"};
}

QByteArray DuplicatesCsvRecord(const QStringList &fields)
{
    static const QList<int> numbers{1, 2, 3};
    return CsvRecord(fields, numbers);
}

QString IssueText(const NumberIssue &issue, const std::function<QString(const QDateTime &)> &timeText)
{
    return QStringLiteral("%1 %2 by %3 at %4").arg(timeText(issue.at), issue.program, issue.operatorName, issue.desk);
}

QStringList DuplicatesCsvFields(const DuplicateNumber &d, const std::function<QString(const QDateTime &)> &timeText)
{
    QStringList issues;
    for (const NumberIssue &i : d.issues)
        issues << IssueText(i, timeText);
    return {d.cardHex,
            QString::number(d.runs),
            QString::number(d.desks),
            QString::number(d.sends),
            timeText(d.first),
            timeText(d.last),
            d.deskNames.join(QStringLiteral(", ")),
            d.operators.join(QStringLiteral(", ")),
            d.programs.join(QStringLiteral(", ")),
            issues.join(QStringLiteral("; "))};
}

}  // namespace carddesk
