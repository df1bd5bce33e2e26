/*
 * Rebuilds batches from journal rows and finds which planned numbers were sent before. Batch state
 * is not stored as such: rows are applied to BatchState in seq order, so the order of the query is
 * part of the result. The searches compare cards by the panel's key and report each hit with its
 * position in the plan. The desk's file is searched first, and the server's answer is then merged
 * into that list, the earlier issue winning.
 */
#include "batch/logic/BatchJournal.h"

#include "batch/logic/BatchSettings.h"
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
    // The second test compares the store's message word for word; if that wording changes, a
    // missing file becomes an error instead of an empty journal.
    if (store.holdsNoJournalYet() || why == QStringLiteral("there is no journal file yet")) {
        *empty = true;
        return true;
    }
    if (error)
        *error = QStringLiteral("the journal %1 cannot be read: %2").arg(store.path(), why);
    return false;
}

// Returns false in every case, so a caller can report and leave in one statement.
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
    // Files below schema 3 have no batch column: they can hold no batch, and the query below would
    // fail on them.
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
    // next() gives false at the end of the rows and on an error alike; only lastError tells them
    // apart. On an error the state holds just the rows applied so far.
    return !q.lastError().isValid() || Failed(q, journalPath, error);
}

// Goes over the file once, though rows of several batches may be mixed. With rows A plan, B plan,
// A sent, A gets place 0 and B place 1, and the third row goes to place 0.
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
    // Holds positions, not pointers, because the vector moves its elements as it grows.
    QHash<QString, std::size_t> place;
    while (q.next()) {
        const JournalEntry e = EntryFromQuery(q);
        auto it = place.find(e.batch);
        if (it == place.end()) {
            // A batch enters the list with its first plan row; rows that carry its name before
            // that are passed over.
            if (e.outcome != JournalOutcome::Plan)
                continue;
            it = place.insert(e.batch, batches->size());
            batches->emplace_back(e.batch);
        }
        (*batches)[*it].apply(e);
    }
    return !q.lastError().isValid() || Failed(q, journalPath, error);
}

// Fills the list in plan order, at most one entry per planned number. A file without a journal
// gives an empty list and success.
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
    const bool batches = store.schemaVersion() >= 3;
    // NULL in place of the missing column keeps the query valid on older files and the value at
    // index 4, where it reads as an empty batch name.
    const QString batchColumn = batches ? QStringLiteral("batch") : QStringLiteral("NULL");
    // Forty bits are ten hex digits, the length of 1122334455. A view that wide keeps cards apart,
    // so the stored text can be matched directly; a narrower one gives several cards the same key
    // and needs the scan further down.
    if (NumberViewBits(panel) >= 40) {
        // A panel that reads the whole number: one look-up in the card's
        // index per planned number.
        QSqlQuery one(store.database());
        one.setForwardOnly(true);
        one.prepare(QStringLiteral("SELECT at, desk, operator, program, %1 FROM journal WHERE card = ? AND outcome = "
                                   "'sent' ORDER BY at, seq LIMIT 1")
                        .arg(batchColumn));
        for (std::size_t i = 0; i < cards.size(); ++i) {
            // The column is compared as text, so CardHex must spell a number just as the journal
            // does.
            one.addBindValue(CardHex(cards[i]));
            if (!one.exec())
                return Failed(one, journalPath, error);
            if (one.next()) {
                IssuedBefore issue;
                issue.place = i;
                issue.card = issue.issued = cards[i];
                issue.at = JournalTimeFromText(one.value(0).toString());
                issue.desk = one.value(1).toString();
                issue.operatorName = one.value(2).toString();
                issue.program = one.value(3).toString();
                issue.batch = one.value(4).toString();
                issued->push_back(issue);
            }
            // Ends this look-up so the prepared query can be bound and run again for the next
            // card.
            one.finish();
        }
        return true;
    }
    // Every card ever sent, once, read off the card's index alone (no row
    // is visited): the panel's view of a card is no column, so the cards are
    // keyed here; the few that match have their first frame looked up.
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT card FROM journal WHERE outcome = 'sent'")))
        return Failed(q, journalPath, error);
    // From panel key to plan position. insert() overwrites, so two planned numbers with one key
    // would leave only the later; PlanCommand refuses such plans beforehand.
    QHash<std::uint64_t, std::size_t> planned;
    for (std::size_t i = 0; i < cards.size(); ++i)
        planned.insert(NumberViewKey(cards[i], panel), i);
    std::vector<std::pair<std::size_t, QString>> matches;
    while (q.next()) {
        const QString text = q.value(0).toString();
        bool ok = false;
        const std::uint64_t card = text.toULongLong(&ok, 16);
        // Text that is no hex number cannot be keyed and is passed over.
        if (!ok)
            continue;
        // Keeps the text as stored, not the parsed number, because the look-up below binds it
        // against the same column.
        if (const auto it = planned.constFind(NumberViewKey(card, panel)); it != planned.constEnd())
            matches.emplace_back(*it, text);
    }
    if (q.lastError().isValid())
        return Failed(q, journalPath, error);
    q.finish();
    QSqlQuery first(store.database());
    first.setForwardOnly(true);
    first.prepare(QStringLiteral("SELECT at, desk, operator, program, %1 FROM journal WHERE card = ? AND outcome = "
                                 "'sent' ORDER BY at, seq LIMIT 1")
                      .arg(batchColumn));
    QHash<std::size_t, IssuedBefore> found;
    // Several sent cards can match one planned number. In a w26 view, 0x1122334455 and
    // 0x0A00334455 both meet the same plan position, and the one sent first is kept; issued then
    // tells which card it really was.
    for (const auto &[place, cardText] : matches) {
        first.addBindValue(cardText);
        if (!first.exec())
            return Failed(first, journalPath, error);
        if (first.next()) {
            IssuedBefore issue;
            issue.place = place;
            issue.card = cards[place];
            issue.issued = cardText.toULongLong(nullptr, 16);
            issue.at = JournalTimeFromText(first.value(0).toString());
            issue.desk = first.value(1).toString();
            issue.operatorName = first.value(2).toString();
            issue.program = first.value(3).toString();
            issue.batch = first.value(4).toString();
            auto f = found.find(place);
            if (f == found.end() || issue.at < f->at)
                found.insert(place, issue);
        }
        first.finish();
    }
    // The hash has no order of its own; walking the plan's positions restores it.
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (auto f = found.constFind(i); f != found.constEnd())
            issued->push_back(*f);
    return true;
}

// Expects *issued to come from FindIssuedBefore with the same cards, since entries are matched by
// position. On failure the list is left as it was.
bool FindIssuedBeforeOnServer(const std::string &connInfo, const std::vector<std::uint64_t> &cards, NumberView panel,
                              std::vector<IssuedBefore> *issued, QString *error)
{
    PgConnection pg;
    pg.setTimeout(std::chrono::seconds(30));
    QString why;
    // The schema is ensured before the query, which needs carddesk_first_issue to exist. why comes
    // from whichever step failed.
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
    // Starts from the desk's own findings, so the server's rows have to beat them to get in.
    for (const IssuedBefore &i : *issued)
        found.insert(i.place, i);
    // A NULL becomes an empty string; in the card column that fails the hex parse and the row is
    // passed over.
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
        // A server row sent at 08:30 replaces the desk's 09:00. On equal times the desk's entry
        // stays, and with it the batch name, which the server's query does not fetch.
        if (f == found.end() || issue.at < f->at)
            found.insert(*it, issue);
    }
    // Cleared only now, since the old entries were needed above.
    issued->clear();
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (auto f = found.constFind(i); f != found.constEnd())
            issued->push_back(*f);
    return true;
}

}  // namespace carddesk
