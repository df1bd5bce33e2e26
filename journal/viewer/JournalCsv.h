#pragma once
// The journal window's CSV: the rows (journal/core/EntryCsv.h) and the
// numbers issued more than once, in the same form.

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalEntry.h"
#include "journal/viewer/JournalQuery.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <vector>

namespace carddesk {

// views: the desk's [Numbers] Show=; a column of the number in each but hex
// after "issues" (as the rows' CSV has them after its own columns).
QStringList DuplicatesCsvHeader(const std::vector<NumberView> &views = {});
// timeText writes the times (the CSV's ISO 8601 UTC when not given; the
// window passes the operator's local time).
QStringList DuplicatesCsvFields(const DuplicateNumber &d,
                                const std::function<QString(const QDateTime &)> &timeText = JournalTimeText,
                                const std::vector<NumberView> &views = {});
// A line of the numbers' CSV, header or fields: runs, desks and times sent
// are its number columns.
QByteArray DuplicatesCsvRecord(const QStringList &fields);
// One issue as a line of the "issues" column: when, program, operator, desk.
QString IssueText(const NumberIssue &issue, const std::function<QString(const QDateTime &)> &timeText);

}  // namespace carddesk
