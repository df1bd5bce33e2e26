#pragma once
// Reading the journal for the window and the commands, from the desk's file
// or from the shared server, with the same filters and the same answers.
//
// Days are the operator's local days: --since 2026-03-01 starts at local
// midnight; --until is inclusive. Filters are bound as parameters.

#include "journal/core/JournalEntry.h"

#include <QDate>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace carddesk {

struct JournalFilter {
    std::optional<QDate> since;  // first day, inclusive
    std::optional<QDate> until;  // last day, inclusive
    QString program;             // exact; empty: all
    QString desk;                // exact; empty: all
    QString card;                // leading hex digits of the card; empty: all
};

// A number sent in more than one program run (a run writing one number over
// and over counts once); runs on two desks are two runs.
struct DuplicateNumber {
    QString cardHex;
    qint64 runs = 0;
    qint64 desks = 0;
    qint64 sends = 0;
    QDateTime first;
    QDateTime last;
    QStringList deskNames;
};

// Reads a day as the commands take it: YYYY-MM-DD.
std::optional<QDate> ParseDay(const QString &text);

class JournalSource {
public:
    virtual ~JournalSource() = default;
    // Rows newest first; visit returns false to stop early.
    virtual bool rows(const JournalFilter &filter, const std::function<bool(const JournalEntry &)> &visit,
                      QString *error) = 0;
    virtual bool duplicates(const JournalFilter &filter, std::vector<DuplicateNumber> *out, QString *error) = 0;
};

std::unique_ptr<JournalSource> MakeLocalSource(const QString &journalPath);
std::unique_ptr<JournalSource> MakeServerSource(const std::string &connInfo);

}  // namespace carddesk
