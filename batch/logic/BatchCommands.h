#pragma once
// carddesk-batch's commands without a window: planning a batch, the desk's
// batches and one batch's numbers as CSV. Each returns what to print and the
// exit status; main only prints it.
//
// Exit status: 0 done; 1 not done (numbers issued before with no choice
// given, a name already planned, the journal unreadable); 2 a request that
// cannot be carried out as given (a malformed number, a missing file).
//
// Threads: the caller's, never a window's: these read the journal file and
// wait for the plan's rows to be on disk.

#include "batch/logic/BatchPlan.h"
#include "batch/logic/BatchSettings.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace carddesk {

struct CommandResult {
    int exitCode = 0;
    QString out;
    QString err;
};

struct PlanRequest {
    QString name;
    QString first;  // VIEW:VALUE of a range
    qint64 count = 0;
    qint64 step = 1;
    QString listFile;  // or a list in a view
    QString view;
    int port = 1;
    EarlierIssues earlier = EarlierIssues::Refuse;
    // The journal server's libpq connection string; empty when the desk has none.
    std::string server;
    // A plan from a list of holders (HoldersIntoPlan fills these): the
    // numbers the file assigned, or none when a range gives them; one holder
    // per number.
    std::vector<std::uint64_t> cards;
    QString cardsSource;
    std::vector<PlanHolder> holders;
};

// Records rows in the desk's journal, in order, and returns once they are on
// disk (false with the reason when they are not).
using RecordRows = std::function<bool(std::vector<JournalEntry> rows, QString *error)>;

// Who plans: the lock's holder text while the plan is checked and recorded.
CommandResult PlanCommand(const PlanRequest &request, const DeskNumbers &desk, const QString &journalPath,
                          const QString &holder, const RecordRows &record);
CommandResult ListCommand(const QString &journalPath);
CommandResult StatusCommand(const QString &name, const DeskNumbers &desk, const QString &journalPath);

}  // namespace carddesk
