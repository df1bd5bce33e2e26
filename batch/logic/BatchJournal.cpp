#include "batch/logic/BatchJournal.h"

#include "journal/core/JournalStore.h"
#include "journal/ship/JournalServer.h"
#include "journal/ship/PgConnection.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace carddesk {

namespace {

// Opens the file to read; *empty when it holds no journal yet.
bool OpenToRead(JournalStore &store, bool *empty, QString *error)
{
    *empty = false;
    QString why;
    if (store.open(&why))
        return true;
    if (store.holdsNoJournalYet() || why == QStringLiteral("there is no journal file yet")) {
        *empty = true;
        return true;
    }
    if (error)
        *error = QStringLiteral("the journal %1 cannot be read: %2").arg(store.path(), why);
    return false;
}

bool Failed(const QSqlQuery &q, const QString &path, QString *error)
{
    if (error)
        *error = QStringLiteral("the journal %1 cannot be read: %2").arg(path, q.lastError().text());
    return false;
}

}  // namespace

bool ReadBatch(const QString &journalPath, const QString &name, BatchState *state, QString *error)
{
    *state = BatchState(name);
    JournalStore store(journalPath, JournalStore::Mode::ReadOnly, 2000);
    bool empty = false;
    if (!OpenToRead(store, &empty, error))
        return false;
    if (empty || store.schemaVersion() < 3)
        return true;
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM journal WHERE batch = ? ORDER BY seq").arg(store.columns()));
    q.addBindValue(name);
    if (!q.exec())
        return Failed(q, journalPath, error);
    while (q.next())
        state->apply(EntryFromQuery(q));
    return !q.lastError().isValid() || Failed(q, journalPath, error);
}

bool ReadAllBatches(const QString &journalPath, std::vector<BatchState> *batches, QString *error)
{
    batches->clear();
    JournalStore store(journalPath, JournalStore::Mode::ReadOnly, 2000);
    bool empty = false;
    if (!OpenToRead(store, &empty, error))
        return false;
    if (empty || store.schemaVersion() < 3)
        return true;
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM journal WHERE batch IS NOT NULL ORDER BY seq").arg(store.columns())))
        return Failed(q, journalPath, error);
    QHash<QString, std::size_t> place;
    while (q.next()) {
        const JournalEntry e = EntryFromQuery(q);
        auto it = place.find(e.batch);
        if (it == place.end()) {
            if (e.outcome != JournalOutcome::Plan)
                continue;
            it = place.insert(e.batch, batches->size());
            batches->emplace_back(e.batch);
        }
        (*batches)[*it].apply(e);
    }
    return !q.lastError().isValid() || Failed(q, journalPath, error);
}

bool FindIssuedBefore(const QString &journalPath, const std::vector<std::uint64_t> &cards, NumberView panel,
                      std::vector<IssuedBefore> *issued, QString *error)
{
    issued->clear();
    JournalStore store(journalPath, JournalStore::Mode::ReadOnly, 2000);
    bool empty = false;
    if (!OpenToRead(store, &empty, error))
        return false;
    if (empty)
        return true;
    // Every sent frame's card once, with its first frame: the panel's view
    // of the card is no column, so the frames are read whole and keyed here.
    // A million rows are a few hundred milliseconds.
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    const bool batches = store.schemaVersion() >= 3;
    if (!q.exec(QStringLiteral("SELECT card, min(at), desk, operator, program, %1 FROM journal WHERE outcome = 'sent' "
                               "GROUP BY card")
                    .arg(batches ? QStringLiteral("batch") : QStringLiteral("NULL"))))
        return Failed(q, journalPath, error);
    QHash<std::uint64_t, std::size_t> planned;
    for (std::size_t i = 0; i < cards.size(); ++i)
        planned.insert(NumberViewKey(cards[i], panel), i);
    QHash<std::size_t, IssuedBefore> found;
    while (q.next()) {
        bool ok = false;
        const std::uint64_t card = q.value(0).toString().toULongLong(&ok, 16);
        if (!ok)
            continue;
        const auto it = planned.constFind(NumberViewKey(card, panel));
        if (it == planned.constEnd())
            continue;
        IssuedBefore issue;
        issue.place = *it;
        issue.card = cards[*it];
        issue.issued = card;
        issue.at = JournalTimeFromText(q.value(1).toString());
        issue.desk = q.value(2).toString();
        issue.operatorName = q.value(3).toString();
        issue.program = q.value(4).toString();
        issue.batch = q.value(5).toString();
        auto f = found.find(*it);
        if (f == found.end() || issue.at < f->at)
            found.insert(*it, issue);
    }
    if (q.lastError().isValid())
        return Failed(q, journalPath, error);
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (auto f = found.constFind(i); f != found.constEnd())
            issued->push_back(*f);
    return true;
}

bool FindIssuedBeforeOnServer(const std::string &connInfo, const std::vector<std::uint64_t> &cards, NumberView panel,
                              std::vector<IssuedBefore> *issued, QString *error)
{
    PgConnection pg;
    pg.setTimeout(std::chrono::seconds(30));
    QString why;
    if (!pg.connect(connInfo, &why) || !EnsureServerSchema(pg, &why)) {
        if (error)
            *error = QStringLiteral("the journal server cannot be asked: %1").arg(why);
        return false;
    }
    // One row per number ever sent on any desk, its first issue: what the
    // server's claims are made against.
    const PgResult r = pg.exec(
        "SELECT card, to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), desk, "
        "operator, program FROM carddesk_first_issue");
    if (!r.ok) {
        if (error)
            *error = QStringLiteral("the journal server cannot be asked: %1").arg(r.error);
        return false;
    }
    QHash<std::uint64_t, std::size_t> planned;
    for (std::size_t i = 0; i < cards.size(); ++i)
        planned.insert(NumberViewKey(cards[i], panel), i);
    QHash<std::size_t, IssuedBefore> found;
    for (const IssuedBefore &i : *issued)
        found.insert(i.place, i);
    auto text = [](const PgValue &v) { return v ? QString::fromStdString(*v) : QString(); };
    for (const auto &row : r.rows) {
        bool ok = false;
        const std::uint64_t card = text(row[0]).toULongLong(&ok, 16);
        if (!ok)
            continue;
        const auto it = planned.constFind(NumberViewKey(card, panel));
        if (it == planned.constEnd())
            continue;
        IssuedBefore issue;
        issue.place = *it;
        issue.card = cards[*it];
        issue.issued = card;
        issue.at = JournalTimeFromText(text(row[1]));
        issue.desk = text(row[2]);
        issue.operatorName = text(row[3]);
        issue.program = text(row[4]);
        auto f = found.find(*it);
        if (f == found.end() || issue.at < f->at)
            found.insert(*it, issue);
    }
    issued->clear();
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (auto f = found.constFind(i); f != found.constEnd())
            issued->push_back(*f);
    return true;
}

}  // namespace carddesk
