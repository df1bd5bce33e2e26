#pragma once
// A batch's plan: its name, the encoder's port and the numbers it will
// write, in order, from a range or a list; and the checks a plan passes
// before any row of it is recorded.
//
// A range is given as its first number in any view (`w26:051,17493`), a
// count and a step; it counts up in the bits the view holds, so it never
// runs out of them into the high bits the desk's cards carry. A list is a
// text, one number a line, in one view named for the whole file; blank lines
// and lines starting with # are passed over.
//
// Pure: no files, no Qt beyond its strings. Errors: a plain reason through
// the last parameter.

#include "common/NumberViews.h"
#include "journal/core/JournalEntry.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace carddesk {

inline constexpr qint64 kMaxBatchNumbers = 1000000;

// A name a desk may give a batch: what the journal and a command line carry
// safely.
bool CheckBatchName(const QString &name, QString *error);

std::optional<std::vector<std::uint64_t>> RangeNumbers(const QString &first, qint64 count, qint64 step,
                                                       std::uint64_t leadingHigh, QString *error);
std::optional<std::vector<std::uint64_t>> ListNumbers(const QString &text, NumberView view, std::uint64_t leadingHigh,
                                                      QString *error);

// Two planned numbers that are one credential to the panel: their places
// (0-based). None when every number stands alone.
std::optional<std::pair<std::size_t, std::size_t>> SameCredentialInPlan(const std::vector<std::uint64_t> &cards,
                                                                        NumberView panel);

// A planned number the journal holds a sent frame of, one credential with it
// in the panel's view.
struct IssuedBefore {
    std::size_t place = 0;     // in the plan, 0-based
    std::uint64_t card = 0;    // planned
    std::uint64_t issued = 0;  // the card of the earlier frame
    QDateTime at;              // the first such frame
    QString desk;
    QString operatorName;
    QString program;
    QString batch;
};

// "12 of 500 numbers were issued before"
QString IssuedBeforeText(std::size_t issued, std::size_t planned);
// One line per earlier issue: the planned card in the panel's view, when and by whom.
QString IssuedBeforeLine(const IssuedBefore &issue, NumberView panel);

enum class EarlierIssues { Refuse, LeaveOut, IssueAgain };

// The person a planned number is for, where a batch is planned from a list
// of holders; dates as ISO text, empty when none.
struct PlanHolder {
    QString name;
    QString id;
    QString group;
    QString start;
    QString end;
};

struct BatchPlan {
    QString name;
    int port = 1;                          // COMn
    std::vector<std::uint64_t> cards;      // in writing order
    QString source;                        // how the numbers were given, for the plan's row
    std::vector<PlanHolder> holders = {};  // empty, or one per card in the same order
};

// The plan after the operator's choice about numbers issued before: left out
// or kept (each is asked again at its press).
std::vector<std::uint64_t> WithoutIssued(const std::vector<std::uint64_t> &cards,
                                         const std::vector<IssuedBefore> &issued);
// The same for a plan's holders: a number left out takes its holder with it.
std::vector<PlanHolder> HoldersWithoutIssued(const std::vector<PlanHolder> &holders,
                                             const std::vector<IssuedBefore> &issued);

// The rows that record a plan: one for the batch, one per number, in order.
std::vector<JournalEntry> PlanRows(const BatchPlan &plan);

}  // namespace carddesk
