#pragma once
// The journal window's CSV: the rows (journal/core/EntryCsv.h) and the
// numbers issued more than once, in the same form.

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalEntry.h"
#include "journal/viewer/JournalQuery.h"

#include <QByteArray>
#include <QStringList>

#include <functional>

namespace carddesk {

QStringList DuplicatesCsvHeader();
// timeText writes the times (the CSV's ISO 8601 UTC when not given; the
// window passes the operator's local time).
QStringList DuplicatesCsvFields(const DuplicateNumber &d,
                                const std::function<QString(const QDateTime &)> &timeText = JournalTimeText);
// A line of the numbers' CSV, header or fields: runs, desks and times sent
// are its number columns.
QByteArray DuplicatesCsvRecord(const QStringList &fields);
// One issue as a line of the "issues" column: when, program, operator, desk.
QString IssueText(const NumberIssue &issue, const std::function<QString(const QDateTime &)> &timeText);

}  // namespace carddesk
