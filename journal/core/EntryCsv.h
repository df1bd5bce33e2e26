#pragma once
// Journal rows as CSV: RFC 4180 (comma separated, CRLF line ends, a field in
// double quotes when it holds a comma, quote, CR or LF, quotes doubled),
// UTF-8 without a byte order mark, times in ISO 8601 UTC. One form for every
// CSV the suite writes: the journal window's exports, carddesk-journal's
// commands, and the file a closing program leaves its unsaved rows in.
//
// A spreadsheet opening the file takes a cell that starts with =, +, -, @,
// a tab or a carriage return for a formula, and runs it. A desk, operator or
// reason is whatever someone typed or named, so every text cell starting so
// is written with a leading apostrophe, which spreadsheets keep as text. A
// text that itself starts with an apostrophe gets one more, so that reading
// the file back (ReadJournalCsv) gives every text exactly as recorded.
// Number cells are written as they are: a negative number stays a number.

#include "common/NumberViews.h"
#include "journal/core/JournalEntry.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace carddesk {

enum class CsvCell { Text, Number };

// The one rule for a cell: made inert when it is text, then quoted when it
// must be (it holds the separator, a quote or a line break). Appends the
// cell's bytes to out. The separator is a comma but in a batch's export,
// which the site's access-control system may want with semicolons or tabs.
void AppendCsvField(std::string &out, std::string_view utf8, CsvCell cell = CsvCell::Text, char separator = ',');
QByteArray CsvField(const QString &text, CsvCell cell = CsvCell::Text);
// One record with its CRLF; the columns named in numberColumns are numbers.
QByteArray CsvRecord(const QStringList &fields, const QList<int> &numberColumns = {});
// A text cell as it was before the rule above made it inert.
QString CsvTextAsRecorded(const QString &cell);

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
// The journal CSV's number columns (decimal, bits compared), for CsvRecord.
const QList<int> &JournalCsvNumberColumns();
// A journal row as CSV, header or row, with its number columns: what every
// writer of rows calls.
QByteArray JournalCsvRecord(const QStringList &fields);

// Reads a CSV of journal rows as JournalCsvRecord writes them: the header
// first (its first columns as JournalCsvHeader has them; columns added later
// are taken by name where known and otherwise ignored), then one row each.
// False with a reason naming the record when the text is not such a file or
// a row is not a whole journal row (no id, no valid time, an unknown
// outcome); nothing is returned then.
bool ReadJournalCsv(const QByteArray &text, std::vector<JournalEntry> *rows, QString *error);

}  // namespace carddesk
