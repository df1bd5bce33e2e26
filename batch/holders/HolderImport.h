#pragma once
// Card holders taken from a CSV file: the columns mapped once (name,
// identifier, group, start and end date, and optionally a card number
// already assigned in one of the desk's views), every record checked, and
// each record that cannot be taken reported with its line and why, so an
// operator can mend the file instead of guessing.
//
// Dates are read as ISO 2027-01-04, as 04.01.2027 (day first, as the
// dotted form always is), and as 2027/01/04. A slashed date with the year
// last is day-first or month-first by the file: a date whose first part is
// over 12 makes the file day-first, one whose second part is, month-first.
// When no date of the file tells, or two tell differently, a slashed date
// whose parts could be either way is refused rather than guessed: a card
// that opens doors from the wrong month is worse than a line to mend.

#include "batch/holders/HolderCsv.h"

#include <QDate>

#include <cstdint>
#include <functional>
#include <optional>

namespace carddesk {

struct Holder {
    int line = 0;  // where the holder's record starts in the file
    QString name;
    QString id;
    QString group;
    QDate start;  // null when the file gives none
    QDate end;
    std::optional<std::uint64_t> card;  // when the file assigns one
};

struct BadHolderLine {
    int line = 0;
    QString why;  // "no name", "start date \"31.02.2027\" is not a date", ...
};

// Which column holds what: a header's text (matched without regard to case
// or surrounding blanks) or a column's number from 1. Empty: not mapped.
struct HolderColumns {
    QString name;
    QString id;
    QString group;
    QString start;
    QString end;
    QString cardView;  // the view the card column is written in
    QString card;
};

// "name=COL,id=COL[,group=COL,start=COL,end=COL,card=VIEW:COL]"; name and
// id are required.
std::optional<HolderColumns> ParseHolderColumns(const QString &mapping, QString *error = nullptr);

// Reads a card number written in a view; nullopt with the reason when the
// text is not one ("FC 300 is over 255").
using CardTextReader = std::function<std::optional<std::uint64_t>(const QString &text, QString *why)>;

struct HolderFile {
    QString encoding;
    QChar separator = u',';
    QStringList header;
    QList<CsvRow> rows;  // after the header
    int unclosedQuoteLine = 0;
};

// Decodes and splits a file; the first record is its header. progress in
// bytes' worth of text, stop as SplitCsv takes it.
HolderFile ReadHolderFile(const QByteArray &bytes, const SplitProgress &progress = {},
                          const std::atomic_bool *stop = nullptr);

// The index of a mapped column in the header, or -1 with why.
int FindHolderColumn(const QStringList &header, const QString &col, QString *error = nullptr);

struct HolderImport {
    QList<Holder> holders;     // in the file's order
    QList<BadHolderLine> bad;  // in the file's order
};

// Takes every row of file by columns. readCard is needed when the columns
// map a card; a card number twice in the file is refused as an identifier
// twice is (the first of the two is taken). Fails, with error, only when the
// mapping itself does not fit the file (a column that is not there).
std::optional<HolderImport> TakeHolders(const HolderFile &file, const HolderColumns &columns,
                                        const CardTextReader &readCard, QString *error = nullptr);

// One date as a holder's start or end; dayFirst says how a slashed date with
// both parts up to 12 is read (nullopt: refused).
std::optional<QDate> ParseHolderDate(const QString &text, std::optional<bool> dayFirst, QString *why = nullptr);

}  // namespace carddesk
