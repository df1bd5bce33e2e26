#pragma once
// Journal rows as CSV: RFC 4180 (comma separated, CRLF line ends, a field in
// double quotes when it holds a comma, quote, CR or LF, quotes doubled),
// UTF-8 without a byte order mark, times in ISO 8601 UTC. One form for every
// CSV of rows: the journal window's export and the file a closing program
// leaves its unsaved rows in.

#include "journal/core/JournalEntry.h"

#include <QByteArray>
#include <QStringList>

namespace carddesk {

QByteArray CsvField(const QString &text);
// One record with its CRLF.
QByteArray CsvRecord(const QStringList &fields);

QStringList JournalCsvHeader();
QStringList JournalCsvFields(const JournalEntry &e);

}  // namespace carddesk
