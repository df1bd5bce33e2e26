/*
 * Keeps and reads back the desk's list of numbers the server showed were issued earlier elsewhere,
 * in an SQLite table beside the journal. The writer makes the table when needed, adds a batch in
 * one transaction and reports which rows were new. The reader returns what lies past a given row,
 * so a caller that hands back its last mark sees each entry once, whichever program sharing the
 * file wrote it.
 */
#include "journal/ship/ServerDuplicates.h"

#include "journal/core/JournalEntry.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace carddesk {

// All or nothing: newOnes is appended to after the commit, so a failure leaves it untouched. Call
// it outside a transaction, since SQLite does not nest BEGIN. error and newOnes may be null.
bool NoteServerDuplicates(JournalStore &store, const std::vector<ServerDuplicate> &dups,
                          std::vector<ServerDuplicate> *newOnes, QString *error)
{
    if (dups.empty())
        return true;
    QSqlDatabase db = store.database();
    QSqlQuery q(db);
    const auto failed = [&] {
        // Read before the rollback, which would replace the query's last error.
        if (error)
            *error = q.lastError().text();
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    // Takes the write lock at the start, so another program writing the same file cannot get
    // between the steps below.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return failed();
    // Made where first wanted: a table of its own beside the journal's, so
    // that the file's schema and every program reading it stay as they are.
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                               " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " id TEXT NOT NULL UNIQUE,"
                               " row_run TEXT NOT NULL,"
                               " card TEXT NOT NULL,"
                               " reason TEXT NOT NULL,"
                               " at TEXT NOT NULL,"
                               " desk TEXT NOT NULL,"
                               " operator TEXT NOT NULL,"
                               " program TEXT NOT NULL,"
                               " run_id TEXT NOT NULL,"
                               " learnt TEXT NOT NULL)")
                    .arg(QLatin1String(kServerDuplicatesTable))))
        return failed();
    if (!q.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (id, row_run, card, reason, at, desk, operator, program,"
                                  " run_id, learnt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(QLatin1String(kServerDuplicatesTable))))
        return failed();
    const QString now = JournalTimeText(QDateTime::currentDateTimeUtc());
    std::vector<ServerDuplicate> added;
    for (const ServerDuplicate &d : dups) {
        q.addBindValue(d.rowId);
        q.addBindValue(d.rowRun);
        q.addBindValue(d.card);
        q.addBindValue(d.reason);
        q.addBindValue(JournalTimeText(d.at));
        q.addBindValue(d.desk);
        q.addBindValue(d.operatorName);
        q.addBindValue(d.program);
        q.addBindValue(d.runId);
        q.addBindValue(now);
        if (!q.exec())
            return failed();
        // An id already held, in the table or earlier in dups, is ignored by the insert and
        // changes 0 rows, so it is not reported as new.
        if (q.numRowsAffected() == 1)
            added.push_back(d);
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return failed();
    if (newOnes)
        newOnes->insert(newOnes->end(), added.begin(), added.end());
    return true;
}

// Appends to out without clearing it. With rows 4 and 5 kept after afterRow 3, last ends at 5;
// asking again after 5 adds nothing and leaves last alone. out and last must not be null.
bool ServerDuplicatesAfter(JournalStore &store, qint64 afterRow, std::vector<ServerDuplicate> *out, qint64 *last,
                           QString *error)
{
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                    .arg(QLatin1String(kServerDuplicatesTable))) ||
        !q.next()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    // Asked first because selecting from a table that does not exist would be an error rather than
    // an empty answer.
    if (q.value(0).toInt() == 0)
        return true;
    // Ends the read of the schema before the query object is used again.
    q.finish();
    q.prepare(QStringLiteral("SELECT seq, id, row_run, card, reason, at, desk, operator, program, run_id FROM %1"
                             " WHERE seq > ? ORDER BY seq")
                  .arg(QLatin1String(kServerDuplicatesTable)));
    q.addBindValue(afterRow);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        ServerDuplicate d;
        d.rowId = q.value(1).toString();
        d.rowRun = q.value(2).toString();
        d.card = q.value(3).toString();
        d.reason = q.value(4).toString();
        d.at = JournalTimeFromText(q.value(5).toString());
        d.desk = q.value(6).toString();
        d.operatorName = q.value(7).toString();
        d.program = q.value(8).toString();
        d.runId = q.value(9).toString();
        out->push_back(std::move(d));
        *last = q.value(0).toLongLong();
    }
    return true;
}

}  // namespace carddesk
