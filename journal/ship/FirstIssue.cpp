#include "journal/ship/FirstIssue.h"

#include "journal/core/JournalEntry.h"

namespace carddesk {

namespace {

// The server's time as the journal writes it: UTC, milliseconds, a Z.
#define CARDDESK_UTC_TEXT(column) "to_char(" column " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

}  // namespace

namespace {

bool TableExists(PgConnection &pg, const char *name, bool *exists, QString *error)
{
    const PgResult r = pg.exec(std::string("SELECT to_regclass('") + name + "') IS NOT NULL");
    if (!r.ok) {
        *error = r.error;
        return false;
    }
    *exists = !r.rows.empty() && r.rows[0][0] == PgValue("t");
    return true;
}

// The first issue of what a panel of 32 or 24 bits reads: one row per width
// and low digits, holding the first card that had them. Made beside the
// cards' own table on a server that already has that one.
bool EnsurePanelTable(PgConnection &pg, QString *error)
{
    bool exists = false;
    if (!TableExists(pg, "carddesk_first_issue_panel", &exists, error))
        return false;
    if (exists)
        return true;
    const char *const statements[] = {
        "CREATE TABLE carddesk_first_issue_panel ("
        " bits integer NOT NULL,"
        " key text NOT NULL,"
        " card text NOT NULL,"
        " id text,"
        " at timestamptz NOT NULL,"
        " desk text NOT NULL,"
        " operator text NOT NULL,"
        " program text NOT NULL,"
        " run text NOT NULL,"
        " PRIMARY KEY (bits, key))",
        "INSERT INTO carddesk_first_issue_panel (bits, key, card, id, at, desk, operator, program, run)"
        " SELECT DISTINCT ON (w.bits, right(j.card, w.bits / 4)) w.bits, right(j.card, w.bits / 4), j.card,"
        " j.id::text, j.at, j.desk, j.operator, j.program, j.run_id::text"
        " FROM carddesk_journal j CROSS JOIN (VALUES (24), (32)) AS w(bits) WHERE j.outcome = 'sent'"
        " ORDER BY w.bits, right(j.card, w.bits / 4), j.at, j.id"
        " ON CONFLICT (bits, key) DO NOTHING",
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

}  // namespace

bool EnsureFirstIssueTable(PgConnection &pg, QString *error)
{
    bool exists = false;
    if (!TableExists(pg, "carddesk_first_issue", &exists, error))
        return false;
    if (exists)
        return EnsurePanelTable(pg, error);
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
    return EnsurePanelTable(pg, error);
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
                                       "f.at") ", f.desk, f.operator, f.program, f.run, f.xmax = 0, f.card";
    // The same for what a panel reads: keyed by the width and the card's low
    // digits, the first card that had them kept.
    static const std::string panelSql =
        "INSERT INTO carddesk_first_issue_panel AS f (bits, key, card, id, at, desk, operator, program, run)"
        " VALUES ($8::integer, right($1, $8::integer / 4), $1, $2, $3, $4, $5, $6, $7)"
        " ON CONFLICT (bits, key) DO UPDATE SET key = EXCLUDED.key"
        " RETURNING f.id, " CARDDESK_UTC_TEXT("f.at") ", f.desk, f.operator, f.program, f.run, f.xmax = 0, f.card";
    std::vector<PgValue> params{row.card.toStdString(),
                                row.id.isEmpty() ? PgValue() : PgValue(row.id.toStdString()),
                                JournalTimeText(row.at).toStdString(),
                                row.desk.toStdString(),
                                row.operatorName.toStdString(),
                                row.program.toStdString(),
                                row.runId.toStdString()};
    const bool panel = row.panelBits < 40;
    if (panel)
        params.emplace_back(std::to_string(row.panelBits));
    const PgResult r = pg.exec(panel ? panelSql : sql, params);
    FirstIssueAnswer a;
    if (!r.ok || r.rows.size() != 1 || r.rows[0].size() != 8) {
        a.error = r.ok ? QStringLiteral("the journal server gave no row for the claim") : r.error;
        return a;
    }
    auto text = [&](int c) {
        return r.rows[0][std::size_t(c)] ? QString::fromStdString(*r.rows[0][std::size_t(c)]) : QString();
    };
    a.ok = true;
    a.stored.card = text(7);
    a.stored.panelBits = row.panelBits;
    a.stored.id = text(0);
    a.stored.at = JournalTimeFromText(text(1));
    a.stored.desk = text(2);
    a.stored.operatorName = text(3);
    a.stored.program = text(4);
    a.stored.runId = text(5);
    a.inserted = text(6) == QLatin1String("t");
    return a;
}

const char *FirstIssueOfPanelsFromBatchSql()
{
    return "INSERT INTO carddesk_first_issue_panel (bits, key, card, id, at, desk, operator, program, run)"
           " SELECT DISTINCT ON (w.bits, right(b.card, w.bits / 4)) w.bits, right(b.card, w.bits / 4), b.card,"
           " b.id::text, b.at, b.desk, b.operator, b.program, b.run_id::text"
           " FROM batch b CROSS JOIN (VALUES (24), (32)) AS w(bits) WHERE b.outcome = 'sent'"
           " ORDER BY w.bits, right(b.card, w.bits / 4), b.at, b.id"
           " ON CONFLICT (bits, key) DO NOTHING";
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
