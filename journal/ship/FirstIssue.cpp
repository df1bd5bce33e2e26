/*
 * Records the first issue of a card number on the journal server, leaving it to the table's
 * primary key on card to decide who was first. The table has to exist before either insert here
 * can run. A single claim goes straight to the server and reads back the row that holds the
 * number, while a shipped batch is claimed by SQL text that the caller builds into its own
 * statement.
 */
#include "journal/ship/FirstIssue.h"

#include "journal/core/JournalEntry.h"

namespace carddesk {

namespace {

// The server's time as the journal writes it: UTC, milliseconds, a Z.
#define CARDDESK_UTC_TEXT(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

}  // namespace

// Opens no transaction and rolls nothing back. After false the caller must roll back: a table left
// without its seed would be found by the next call and never seeded.
bool EnsureFirstIssueTable(PgConnection &pg, QString *error)
{
    PgResult exists = pg.exec("SELECT to_regclass('carddesk_first_issue') IS NOT NULL");
    if (!exists.ok) {
        *error = exists.error;
        return false;
    }
    if (!exists.rows.empty() && exists.rows[0][0] == PgValue("t"))
        return true;
    // DISTINCT ON keeps the first row per card in the ORDER BY: of sent rows at 09:00 and 10:00
    // the 09:00 one is stored, and equal times fall to the lower id.
    const char *const statements[] = {
        "CREATE TABLE carddesk_first_issue ("
        " card text PRIMARY KEY,"
        " id text,"
        " at timestamptz NOT NULL,"
        " desk text NOT NULL,"
        " operator text NOT NULL,"
        " program text NOT NULL,"
        " run text NOT NULL)",
        "INSERT INTO carddesk_first_issue (card, id, at, desk, operator, program, run)"
        " SELECT DISTINCT ON (card) card, id::text, at, desk, operator, program, run_id::text"
        " FROM carddesk_journal WHERE outcome = 'sent' ORDER BY card, at, id"
        " ON CONFLICT (card) DO NOTHING",
    };
    for (const char *sql : statements) {
        const PgResult r = pg.exec(sql);
        if (!r.ok) {
            *error = r.error;
            return false;
        }
    }
    return true;
}

FirstIssueAnswer ClaimFirstIssue(PgConnection &pg, const FirstIssueRow &row)
{
    // DO UPDATE rather than DO NOTHING: only then does RETURNING give the
    // row already there, in the same round trip. The update changes
    // nothing; a row version made by this statement's insert has no xmax.
    static const std::string sql = "INSERT INTO carddesk_first_issue AS f (card, id, at, desk, operator, program, run)"
                                   " VALUES ($1, $2, $3, $4, $5, $6, $7)"
                                   " ON CONFLICT (card) DO UPDATE SET card = EXCLUDED.card"
                                   " RETURNING f.id, " CARDDESK_UTC_TEXT(
                                       "f.at") ", f.desk, f.operator, f.program, f.run, f.xmax = 0";
    const PgResult r = pg.exec(sql,
                               {row.card.toStdString(), row.id.isEmpty() ? PgValue() : PgValue(row.id.toStdString()),
                                JournalTimeText(row.at).toStdString(), row.desk.toStdString(),
                                row.operatorName.toStdString(), row.program.toStdString(), row.runId.toStdString()});
    FirstIssueAnswer a;
    // Insert and update both return one row of seven columns; the indexing below relies on that.
    if (!r.ok || r.rows.size() != 1 || r.rows[0].size() != 7) {
        a.error = r.ok ? QStringLiteral("the journal server gave no row for the claim") : r.error;
        return a;
    }
    // NULL comes back as an empty string, so an id left empty in the claim reads as empty again.
    auto text = [&](int c) {
        return r.rows[0][std::size_t(c)] ? QString::fromStdString(*r.rows[0][std::size_t(c)]) : QString();
    };
    a.ok = true;
    a.stored.card = row.card;
    a.stored.id = text(0);
    a.stored.at = JournalTimeFromText(text(1));
    a.stored.desk = text(2);
    a.stored.operatorName = text(3);
    a.stored.program = text(4);
    a.stored.runId = text(5);
    // False also when the same desk and run claims a card twice.
    a.inserted = text(6) == QLatin1String("t");
    return a;
}

// Has no parameters of its own, so the caller's numbering is undisturbed. A stored claim stays
// even if the batch holds an earlier time.
const char *FirstIssueFromBatchSql()
{
    return "INSERT INTO carddesk_first_issue (card, id, at, desk, operator, program, run)"
           " SELECT DISTINCT ON (card) card, id::text, at, desk, operator, program, run_id::text"
           " FROM batch WHERE outcome = 'sent' ORDER BY card, at, id"
           " ON CONFLICT (card) DO NOTHING";
}

}  // namespace carddesk
