#pragma once
// Issued cards as the file an access-control system imports: one row per
// card, the columns chosen by name from the holder's fields and the card's
// number views, every number exactly as its view shows it (leading zeros
// and all), and nothing a spreadsheet would run as a formula.
//
// Before a byte is written the cards are checked against each other in the
// panel's view: two cards that the panel reads as one credential would open
// the same doors for two people, so such a file is refused with the pair.

#include "common/NumberViews.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace carddesk {

struct ExportCard {
    int position = 0;  // in its batch, from 1
    std::uint64_t card = 0;
    bool verified = false;  // false: written, not read back
    QString name;
    QString id;
    QString group;
    QDate start;
    QDate end;
};

enum class ExportField { Name, Id, Group, Start, End, View, FacilityCode, CardNumber };

struct ExportColumn {
    ExportField field = ExportField::Name;
    NumberView view = NumberView::Hex;  // for ExportField::View
    QString name;                       // as given, the header's text
};

// "name,id,w26-fc,w26-cn,dez10": holder fields (name, id, group, start, end),
// every number view's name, and w26-fc / w26-cn, the facility code and card
// number of the Wiegand 26 view apart.
std::optional<QList<ExportColumn>> ParseExportColumns(const QString &list, QString *error = nullptr);

struct ExportOptions {
    QList<ExportColumn> columns;
    bool header = true;
    QChar separator = u',';
    // Written cards nobody read back go out too, with a last column
    // "checked" saying "unchecked" (and "verified" for the others).
    bool unverified = false;
    // For a file a person opens in a spreadsheet rather than one a panel
    // imports: numbers as ="0573785173" so the spreadsheet keeps them text,
    // and a byte-order mark so it reads the names as UTF-8.
    bool spreadsheet = false;
    NumberView panel = NumberView::Hex;
};

// The file's bytes (UTF-8, CRLF line ends, fields quoted as RFC 4180 does
// for the separator chosen). Refuses, with error, two cards that are one
// credential in the panel's view.
std::optional<QByteArray> ExportCards(const QList<ExportCard> &cards, const ExportOptions &options,
                                      QString *error = nullptr);

// One CSV cell, by the journal's CSV rule (journal/core/EntryCsv.h): a text
// cell that a spreadsheet would take for a formula (starting with =, +, -,
// @, a tab or a carriage return), or one starting with the apostrophe that
// marks such a cell, gets an apostrophe in front; number cells are written
// as they are; quoted when it holds the separator, a quote or a line break.
enum class ExportCell { Text, Number };
void AppendExportField(QByteArray &out, const QString &text, ExportCell cell, QChar separator);

}  // namespace carddesk
