#pragma once
// Numbers this desk wrote that the journal server then showed were issued
// first elsewhere: a row of the desk's that went out while the server was
// away (decided by the desk alone) and met, once shipped, another run's
// first issue of its number. The desk keeps them in its own file, in a table
// beside the journal's (its rows are never changed), so that the journal
// window's numbers issued more than once show them from the desk's file,
// and each is told to the operator once.
//
// The table is made by the first desk that learns one; a file without it
// has learnt none. Any thread with its own connection to the file.

#include "journal/core/JournalStore.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace carddesk {

struct ServerDuplicate {
    // The desk's row that met the earlier issue.
    QString rowId;
    QString rowRun;  // the run that wrote it
    QString card;
    QString reason;  // the row's reason: whether the operator was asked
    // The number's first issue on the server.
    QDateTime at;
    QString desk;
    QString operatorName;
    QString program;
    QString runId;
};

// Keeps dups in store's file; newOnes: those it did not hold yet (each is
// told once, however often its row is shipped).
bool NoteServerDuplicates(JournalStore &store, const std::vector<ServerDuplicate> &dups,
                          std::vector<ServerDuplicate> *newOnes, QString *error);

// The ones kept after the table's row afterRow (0: all), oldest first;
// *last: the last one's row, left as it was when there are none. A file
// without the table has none.
bool ServerDuplicatesAfter(JournalStore &store, qint64 afterRow, std::vector<ServerDuplicate> *out, qint64 *last,
                           QString *error);

// The SQL naming the table, for the journal's queries.
inline constexpr const char *kServerDuplicatesTable = "server_duplicates";

}  // namespace carddesk
