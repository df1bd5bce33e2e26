#pragma once
// The journal as CSV: RFC 4180 (comma separated, CRLF line ends, a field in
// double quotes when it holds a comma, quote, CR or LF, quotes doubled),
// UTF-8 without a byte order mark, times in ISO 8601 UTC.

#include "journal/JournalQuery.h"
#include "platform/journal/JournalEntry.h"

#include <QByteArray>
#include <QStringList>

namespace carddesk {

QByteArray CsvField(const QString &text);
// One record with its CRLF.
QByteArray CsvRecord(const QStringList &fields);

QStringList JournalCsvHeader();
QStringList JournalCsvFields(const JournalEntry &e);
QStringList DuplicatesCsvHeader();
QStringList DuplicatesCsvFields(const DuplicateNumber &d);

}  // namespace carddesk
