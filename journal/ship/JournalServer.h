#pragma once
// The journal on a PostgreSQL server shared by several desks: one table with
// a unique row id, so shipping a row twice (a commit whose answer was lost
// on the way back) leaves one row; its schema version in a table of its own.
//
// Shipping moves the rows a desk has not yet shipped, oldest first, in
// batches; each batch is one INSERT ... ON CONFLICT (id) DO NOTHING, and the
// desk marks it shipped only after the server answered that it committed.

#include "journal/core/JournalStore.h"
#include "journal/ship/PgConnection.h"
#include "journal/ship/ServerDuplicates.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace carddesk {

// 2: verification rows (outcomes verified, mismatch, no read; columns
// verifies, card_read, low32), added to a version 1 table in place.
// 3: batches (outcomes plan, planned, void, skipped, unchecked; columns batch,
// position, holder_name, holder_id, holder_group, holder_start, holder_end,
// bits), added to an older table in place.
constexpr int kServerSchemaVersion = 3;

// Creates the schema on first contact; refuses a server whose schema is
// newer than this desk knows (the desk is told to update, nothing changes).
bool EnsureServerSchema(PgConnection &pg, QString *error);

// Adds the rows; returns how many were new. met: the sent rows whose number
// the server held as issued first by another run.
PgResult InsertServerRows(PgConnection &pg, const std::vector<StoredEntry> &rows,
                          std::vector<ServerDuplicate> *met = nullptr);

// A row the server would not take (a character its database's encoding
// lacks, say). It stays in the desk's file; the rows after it still ship.
struct RefusedRow {
    QString id;
    QString cardHex;
    QString reason;  // the server's words
};

struct ShipReport {
    bool ok = false;
    bool contacted = false;  // the server answered at least once
    long long shipped = 0;   // rows this pass marked shipped
    long long added = 0;     // of those, rows the server did not have yet
    long long waiting = -1;  // rows still waiting after the pass; -1 unknown
    QString error;
    std::vector<RefusedRow> refused;  // rows this pass passed over, in order
    // Rows of this desk that met another run's first issue of their number,
    // learnt this pass and kept in the desk's file.
    std::vector<ServerDuplicate> met;
};

// Plain words for a refused row: its id, its card and the server's reason.
QString RefusedRowText(const RefusedRow &row);

// Connects when needed and ships everything waiting in store; stops at the
// first failure. stopRequested is polled between batches.
ShipReport ShipWaiting(JournalStore &store, PgConnection &pg, const std::string &connInfo, int batchRows,
                       const std::function<bool()> &stopRequested = {});

}  // namespace carddesk
