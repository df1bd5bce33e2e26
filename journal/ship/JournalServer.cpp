#include "journal/ship/JournalServer.h"

#include "journal/ship/FirstIssue.h"

#include <cstdlib>
#include <functional>

namespace carddesk {

namespace {

constexpr int kColumnsPerRow = 23;

// Data exceptions (22: a character the database's encoding lacks, a value
// out of range) and integrity violations (23) belong to a row; anything else
// (a lost connection, a full disk, permissions) to the server.
bool IsRowsOwnFault(const std::string &sqlState)
{
    return sqlState.starts_with("22") || sqlState.starts_with("23");
}

}  // namespace

bool EnsureServerSchema(PgConnection &pg, QString *error)
{
    auto step = [&](const std::string &sql, PgResult *out = nullptr) {
        PgResult r = pg.exec(sql);
        if (!r.ok) {
            *error = r.error;
            if (pg.isOpen())
                pg.exec("ROLLBACK");
            return false;
        }
        if (out)
            *out = std::move(r);
        return true;
    };
    // The first issues' table is a table of its own beside the journal, not
    // a change to the journal's schema: made (and seeded) in the same
    // transaction, under the same lock.
    auto commit = [&] {
        if (!EnsureFirstIssueTable(pg, error)) {
            if (pg.isOpen())
                pg.exec("ROLLBACK");
            return false;
        }
        return step("COMMIT");
    };
    // Desks meeting a fresh server at the same moment: the lock lets one
    // create the schema and the others find it made.
    // A fresh table has no check to drop yet: the server need not say so.
    if (!step("BEGIN") || !step("SET LOCAL client_min_messages = warning") ||
        !step("SELECT pg_advisory_xact_lock(461027315)"))
        return false;
    PgResult exists;
    if (!step("SELECT to_regclass('carddesk_journal_schema') IS NOT NULL", &exists))
        return false;
    if (!exists.rows.empty() && exists.rows[0][0] == PgValue("t")) {
        PgResult v;
        if (!step("SELECT coalesce(max(version), 0) FROM carddesk_journal_schema", &v))
            return false;
        const int version = v.rows.empty() || !v.rows[0][0] ? 0 : std::atoi(v.rows[0][0]->c_str());
        if (version > kServerSchemaVersion) {
            pg.exec("ROLLBACK");
            *error = QStringLiteral("the journal server holds schema version %1, newer than this desk knows (%2): "
                                    "update carddesk on this desk; its rows wait here until then")
                         .arg(version)
                         .arg(kServerSchemaVersion);
            return false;
        }
        if (version == kServerSchemaVersion)
            return commit();
    }
    // A fresh server gets the table whole; an older table gains the
    // columns of each later version and its wider outcome check, its rows
    // as they are. Each step holds for either, so one list serves both.
    const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS carddesk_journal ("
        " id uuid PRIMARY KEY,"
        " at timestamptz NOT NULL,"
        " desk text NOT NULL,"
        " operator text NOT NULL,"
        " program text NOT NULL,"
        " run_id uuid NOT NULL,"
        " port text NOT NULL,"
        " device text NOT NULL,"
        " card text NOT NULL,"
        " decimal bigint,"
        " outcome text NOT NULL,"
        " reason text NOT NULL,"
        " received timestamptz NOT NULL DEFAULT now())",
        "ALTER TABLE carddesk_journal DROP CONSTRAINT IF EXISTS carddesk_journal_outcome_check",
        "ALTER TABLE carddesk_journal ADD CONSTRAINT carddesk_journal_outcome_check"
        " CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read', 'plan', 'planned', 'void',"
        " 'skipped', 'unchecked'))",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS verifies uuid",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS card_read text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS low32 boolean NOT NULL DEFAULT false",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS batch text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS position integer",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS holder_name text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS holder_id text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS holder_group text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS holder_start text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS holder_end text",
        "ALTER TABLE carddesk_journal ADD COLUMN IF NOT EXISTS bits integer",
        "CREATE INDEX IF NOT EXISTS carddesk_journal_batch ON carddesk_journal (batch, position)"
        " WHERE batch IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS carddesk_journal_verifies ON carddesk_journal (verifies)"
        " WHERE verifies IS NOT NULL",
        "CREATE INDEX IF NOT EXISTS carddesk_journal_at ON carddesk_journal (at)",
        "CREATE INDEX IF NOT EXISTS carddesk_journal_card ON carddesk_journal (card, outcome)",
        "CREATE TABLE IF NOT EXISTS carddesk_journal_schema (version integer NOT NULL)",
        "DELETE FROM carddesk_journal_schema",
        "INSERT INTO carddesk_journal_schema (version) VALUES (3)",
    };
    for (const char *sql : statements)
        if (!step(sql))
            return false;
    return commit();
}

QString RefusedRowText(const RefusedRow &row)
{
    return QStringLiteral("the journal server refused row %1 (card %2): %3; it stays in this desk's journal file "
                          "and the rows after it were shipped")
        .arg(row.id, row.cardHex, row.reason);
}

PgResult InsertServerRows(PgConnection &pg, const std::vector<StoredEntry> &rows, std::vector<ServerDuplicate> *met)
{
    // One statement: the rows, and the claims of the sent ones on their
    // numbers' first issue, go in together or not at all.
    static const char *const types[kColumnsPerRow] = {"uuid", "timestamptz", "text",    "text",   "text",    "uuid",
                                                      "text", "text",        "text",    "bigint", "text",    "text",
                                                      "uuid", "text",        "boolean", "text",   "integer", "text",
                                                      "text", "text",        "text",    "text",   "integer"};
    std::string sql = "WITH batch (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, "
                      "reason, verifies, card_read, low32, batch, position, holder_name, holder_id, holder_group, "
                      "holder_start, holder_end, bits) AS (VALUES ";
    std::vector<PgValue> params;
    params.reserve(rows.size() * kColumnsPerRow);
    int n = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        sql += i ? ",(" : "(";
        for (int c = 0; c < kColumnsPerRow; ++c) {
            sql += c ? ",$" : "$";
            sql += std::to_string(++n);
            sql += "::";
            sql += types[c];
        }
        sql += ')';
        const JournalEntry &e = rows[i].entry;
        params.emplace_back(e.id.toStdString());
        params.emplace_back(JournalTimeText(e.at).toStdString());
        params.emplace_back(e.desk.toStdString());
        params.emplace_back(e.operatorName.toStdString());
        params.emplace_back(e.program.toStdString());
        params.emplace_back(e.runId.toStdString());
        params.emplace_back(e.portName.toStdString());
        params.emplace_back(e.device.toStdString());
        params.emplace_back(e.cardHex.toStdString());
        params.push_back(e.decimal ? PgValue(std::to_string(*e.decimal)) : PgValue());
        params.emplace_back(OutcomeText(e.outcome).toStdString());
        params.emplace_back(e.reason.toStdString());
        params.push_back(e.verifies.isEmpty() ? PgValue() : PgValue(e.verifies.toStdString()));
        params.push_back(e.cardRead.isEmpty() ? PgValue() : PgValue(e.cardRead.toStdString()));
        params.emplace_back(e.low32Only ? "true" : "false");
        auto textOrNull = [](const QString &t) { return t.isEmpty() ? PgValue() : PgValue(t.toStdString()); };
        params.push_back(textOrNull(e.batch));
        params.push_back(e.position > 0 ? PgValue(std::to_string(e.position)) : PgValue());
        params.push_back(textOrNull(e.holderName));
        params.push_back(textOrNull(e.holderId));
        params.push_back(textOrNull(e.holderGroup));
        params.push_back(textOrNull(e.holderStart));
        params.push_back(textOrNull(e.holderEnd));
        params.push_back(e.bits > 0 ? PgValue(std::to_string(e.bits)) : PgValue());
    }
    sql +=
        "), added AS (INSERT INTO carddesk_journal (id, at, desk, operator, program, run_id, port, device, card, "
        "decimal, outcome, reason, verifies, card_read, low32, batch, position, holder_name, holder_id, holder_group, "
        "holder_start, holder_end, bits) SELECT * FROM batch ON CONFLICT (id) DO NOTHING "
        "RETURNING 1), claimed AS (";
    sql += FirstIssueFromBatchSql();
    sql += "), claimed_panels AS (";
    sql += FirstIssueOfPanelsFromBatchSql();
    // And the sent rows whose number another run issued first, as the
    // server held it before this statement: a desk that decided alone
    // while the server was away learns of it here. One row always, for the
    // count.
    sql += ") SELECT (SELECT count(*) FROM added), m.id, m.card, m.reason, m.at, m.desk, m.operator, m.program, m.run, "
           "m.row_run FROM (SELECT 1) one LEFT JOIN (SELECT b.id::text AS id, b.card, b.reason, to_char(f.at AT TIME "
           "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS at, f.desk, f.operator, f.program, f.run, "
           "b.run_id::text AS row_run FROM batch b JOIN carddesk_first_issue f ON f.card = b.card WHERE b.outcome = "
           "'sent' AND f.run <> b.run_id::text) m ON true";
    PgResult r = pg.exec(sql, params);
    // The rows the server did not have yet, as the plain INSERT's count.
    if (r.ok && !r.rows.empty() && r.rows[0][0])
        r.affected = std::atoll(r.rows[0][0]->c_str());
    if (r.ok && met) {
        for (const PgRow &row : r.rows) {
            if (row.size() < 10 || !row[1])
                continue;
            auto text = [&](int c) { return QString::fromStdString(row[std::size_t(c)].value_or("")); };
            ServerDuplicate d;
            d.rowId = text(1);
            d.card = text(2);
            d.reason = text(3);
            d.at = JournalTimeFromText(text(4));
            d.desk = text(5);
            d.operatorName = text(6);
            d.program = text(7);
            d.runId = text(8);
            d.rowRun = text(9);
            met->push_back(std::move(d));
        }
    }
    r.rows.clear();
    return r;
}

ShipReport ShipWaiting(JournalStore &store, PgConnection &pg, const std::string &connInfo, int batchRows,
                       const std::function<bool()> &stopRequested)
{
    ShipReport report;
    QString localError;
    LocalSyncRecord sync;
    if (!store.syncRecord(&sync, &localError)) {
        report.error = QStringLiteral("the journal file %1 cannot be read: %2").arg(store.path(), localError);
        return report;
    }
    auto waitingNow = [&] { return store.countAfter(sync.shippedUpTo, nullptr); };
    auto failed = [&](const QString &why) {
        report.error = why;
        report.waiting = waitingNow();
        store.noteContactError(why, nullptr);
        return report;
    };
    if (!pg.isOpen()) {
        QString error;
        if (!pg.connect(connInfo, &error))
            return failed(error);
        if (!EnsureServerSchema(pg, &error)) {
            // Only a connection whose schema was found right ever ships.
            pg.close();
            return failed(QStringLiteral("the journal server refused its table: %1").arg(error));
        }
    }
    report.contacted = true;
    std::vector<StoredEntry> rows;
    for (;;) {
        if (stopRequested && stopRequested())
            break;
        if (!store.rowsAfter(sync.shippedUpTo, batchRows, &rows, &localError)) {
            report.error = QStringLiteral("the journal file %1 cannot be read: %2").arg(store.path(), localError);
            report.waiting = waitingNow();
            return report;
        }
        if (rows.empty())
            break;
        std::vector<ServerDuplicate> met;
        PgResult r = InsertServerRows(pg, rows, &met);
        if (!r.ok && pg.isOpen() && IsRowsOwnFault(r.sqlState)) {
            // One row the server cannot take must not hold back every row
            // after it: the batch goes again row by row, and only the rows
            // refused for their own content are passed over.
            r.affected = 0;
            r.ok = true;
            for (const StoredEntry &row : rows) {
                const PgResult one = InsertServerRows(pg, {row}, &met);
                if (one.ok) {
                    r.affected += one.affected;
                    continue;
                }
                if (!pg.isOpen() || !IsRowsOwnFault(one.sqlState)) {
                    r = one;
                    break;
                }
                report.refused.push_back(RefusedRow{row.entry.id, row.entry.cardHex, one.error});
            }
        }
        if (!r.ok)
            return failed(QStringLiteral("the journal server did not take the rows: %1").arg(r.error));
        // Kept before the batch is marked shipped: a pass cut short here
        // ships it again, and learns the same once.
        if (!NoteServerDuplicates(store, met, &report.met, &localError)) {
            report.error = QStringLiteral("the journal file %1 cannot keep what the server told: %2")
                               .arg(store.path(), localError);
            report.waiting = waitingNow();
            return report;
        }
        const qint64 upTo = rows.back().seq;
        report.shipped += qint64(rows.size());
        report.added += r.affected;
        if (!store.noteShipped(upTo, QDateTime::currentDateTimeUtc(), &localError)) {
            // The server has them; the next pass sends them again and the
            // server keeps one of each.
            report.error =
                QStringLiteral("the journal file %1 cannot note what was shipped: %2").arg(store.path(), localError);
            report.waiting = waitingNow();
            return report;
        }
        sync.shippedUpTo = upTo;
    }
    if (report.shipped == 0)
        store.noteShipped(sync.shippedUpTo, QDateTime::currentDateTimeUtc(), nullptr);
    report.ok = true;
    report.waiting = waitingNow();
    return report;
}

}  // namespace carddesk
