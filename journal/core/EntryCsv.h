#pragma once
// Journal rows as CSV: RFC 4180 (comma separated, CRLF line ends, a field in
// double quotes when it holds a comma, quote, CR or LF, quotes doubled),
// UTF-8 without a byte order mark, times in ISO 8601 UTC. One form for every
// CSV of rows: the journal window's export and the file a closing program
// leaves its unsaved rows in.

#include "common/NumberViews.h"
#include "journal/core/JournalEntry.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace carddesk {

QByteArray CsvField(const QString &text);
// One record with its CRLF.
QByteArray CsvRecord(const QStringList &fields);

// The columns after "verification", added later and so at the end: "bits
// compared" (24, 32 or 40 for a check that read a card, else empty), then the
// card in each of `views` but hex, which the card column is already, named
// by the view ("dez10", "w26", ...). The views are the desk's [Numbers]
// Show=; without them only "bits compared" is added.
QStringList JournalCsvHeader(const std::vector<NumberView> &views = {});
QStringList JournalCsvFields(const JournalEntry &e, const std::vector<NumberView> &views = {});
// `views` without hex: the view columns a CSV or the window shows.
std::vector<NumberView> CardViewColumns(const std::vector<NumberView> &views);
// The card of ten hex digits in a view; empty when it is not ten hex digits.
QString CardInView(const QString &cardHex, NumberView view);
// The number of the base columns, before "bits compared".
inline constexpr int kJournalCsvBaseColumns = 16;

}  // namespace carddesk
