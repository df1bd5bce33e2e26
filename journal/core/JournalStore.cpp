/*
 * Keeps journal rows in one SQLite file: opening checks the file before anything is written to it
 * and makes or upgrades the schema in write mode; rows then go in by whole batches and come out in
 * seq order. The methods that read or write rows call open() themselves when the file is not yet
 * open, so a caller may start with either. open() settles m_version and columns() picks its SELECT
 * list from it, which lets EntryFromQuery read files of schema 1 and 2 by the same positions. SQL
 * failures come back as a false or -1 result with a reason in *error.
 */
#include "journal/core/JournalStore.h"

#include "journal/core/DeskJournal.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <atomic>
#include <sys/stat.h>

namespace carddesk {

namespace {

// Connection names are shared by the whole process in Qt SQL, and adding one under a name in use
// replaces the earlier connection. Each store therefore draws its own number, atomically because
// stores may be made in several threads.
std::atomic<int> g_connections{0};

QString Reason(const QSqlError &e)
{
    // Qt puts the driver's words first; the rest repeats the step we know.
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return text;
}

// The order is a contract with EntryFromQuery, which reads by position: seq is 0, id is 1, low32
// is 15. A change here must be made there and in kColumnsV1 too.
const char kColumns[] =
    "seq, id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason, verifies, card_read, "
    "low32";
// A version 1 file, read where it cannot be brought up to date.
const char kColumnsV1[] = "seq, id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason, "
                          "NULL, NULL, 0";

// The outcome check as version 1 wrote it, and as version 2 has it.
const char kOutcomeCheckV1[] = "CHECK (outcome IN ('sent', 'not sent'))";
// Must allow the same outcomes as the CREATE TABLE text in createSchema, or upgraded files and new
// ones would accept different rows.
const char kOutcomeCheck[] = "CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read'))";

// Qt SQL binds a null QString as SQL NULL; an empty text is still a text.
QString Text(const QString &s)
{
    // The columns filled through this are NOT NULL, so a null QString bound as it is would make
    // the insert fail.
    return s.isNull() ? QStringLiteral("") : s;
}

}  // namespace

const char *JournalColumns()
{
    return kColumns;
}

// first is the position of seq in the query, for SELECTs that put other columns ahead: with first
// = 2, id is read at 3 and low32 at 17. seq itself is not part of the entry and is left to the
// caller.
JournalEntry EntryFromQuery(const QSqlQuery &q, int first)
{
    JournalEntry e;
    e.id = q.value(first + 1).toString();
    e.at = JournalTimeFromText(q.value(first + 2).toString());
    e.desk = q.value(first + 3).toString();
    e.operatorName = q.value(first + 4).toString();
    e.program = q.value(first + 5).toString();
    e.runId = q.value(first + 6).toString();
    e.portName = q.value(first + 7).toString();
    e.device = q.value(first + 8).toString();
    e.cardHex = q.value(first + 9).toString();
    // SQL NULL leaves decimal unset, which keeps "no number" apart from the number 0.
    if (!q.value(first + 10).isNull())
        e.decimal = q.value(first + 10).toLongLong();
    e.outcome = OutcomeFromText(q.value(first + 11).toString()).value_or(JournalOutcome::NotSent);
    e.reason = q.value(first + 12).toString();
    e.verifies = q.value(first + 13).toString();
    e.cardRead = q.value(first + 14).toString();
    e.low32Only = q.value(first + 15).toInt() != 0;
    return e;
}

// Meaningful only after open() has read the version; before that m_version is 0 and the version 1
// list comes back. That list puts NULL, NULL, 0 at positions 13 to 15, so older rows get empty
// verifies and cardRead and a false low32Only.
QString JournalStore::columns() const
{
    return QLatin1String(m_version >= 2 ? kColumns : kColumnsV1);
}

// Only names the connection. It is added in open(), and Qt SQL wants a connection used in the
// thread that made it, so the thread that opens the store is the one to use it.
JournalStore::JournalStore(QString path, Mode mode, int busyTimeoutMs)
    : m_path(std::move(path)), m_mode(mode), m_busyTimeoutMs(busyTimeoutMs),
      m_connection(QStringLiteral("carddesk-journal-%1").arg(++g_connections))
{}

JournalStore::~JournalStore()
{
    if (m_db.isValid())
        m_db.close();
    // Our own handle has to go before removeDatabase, which otherwise finds the connection still
    // in use. Copies handed out by database() and queries made on them must be gone by now for the
    // same reason.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

// The query lives only for this call, so no statement stays active to get in the way of a later
// COMMIT. A null error drops the reason, which the ROLLBACK calls use to keep the first failure's
// words.
bool JournalStore::exec(const QString &sql, QString *error)
{
    QSqlQuery q(m_db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = Reason(q.lastError());
    return false;
}

// Runs from checks that need no SQLite, through reads of the file, to the steps that write, so a
// refused file is turned away before the first write. After a failure it may be called again:
// every check is repeated on the same connection.
bool JournalStore::open(QString *error)
{
    if (m_open)
        return true;
    // The steps below write to *error without testing it, and createSchema counts on that too.
    QString scratch;
    if (!error)
        error = &scratch;

    const QFileInfo info(m_path);
    if (info.exists()) {
        struct stat st {};
        if (::stat(QFile::encodeName(m_path).constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                // SQLite would open a FIFO or a device and then wait in its
                // first read for as long as nobody writes into it.
                *error = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a regular file")
                                             : QStringLiteral("it is not a regular file");
                return false;
            }
            // The mode bits are tested rather than this account's access, because root passes an
            // access check on a 0444 file. A 0460 file gets past here, and SQLite then finds out
            // whether this account may write it.
            if (m_mode == Mode::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
                *error = QStringLiteral("the file is read-only");
                return false;
            }
        }
    } else if (m_mode == Mode::ReadOnly) {
        *error = QStringLiteral("there is no journal file yet");
        return false;
    } else if (!CreateJournalFile(m_path, error)) {
        // Made by us, not by SQLite, for the mode: DeskJournal.h says why.
        return false;
    }

    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db.isValid()) {
        *error = QStringLiteral("the SQLite driver of Qt SQL is not installed (libqt6sql6-sqlite)");
        return false;
    }
    m_db.setDatabaseName(m_path);
    // Qt reads these options when the connection is opened, so they have to be set before that.
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs);
    if (m_mode == Mode::ReadOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(options);
    if (!m_db.open()) {
        *error = Reason(m_db.lastError());
        return false;
    }

    // Closing here leaves m_open false and no lock held, so the next call starts afresh.
    auto fail = [&](const QString &why) {
        *error = why;
        m_db.close();
        return false;
    };

    QSqlQuery q(m_db);
    // SQLite reads nothing when it opens a file, so a damaged file or one that is no database
    // shows itself at this first query.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(Reason(q.lastError()));
    const int version = q.value(0).toInt();
    // A statement still active would hold a read lock and stand in the way of the switch to WAL
    // below.
    q.finish();
    if (version > kSchemaVersion)
        return fail(QStringLiteral("the file was written by a newer carddesk (journal schema %1; this program "
                                   "knows %2) and is left untouched")
                        .arg(version)
                        .arg(kSchemaVersion));

    // Version 0 is what SQLite reports when nobody has set one: either a new, empty file or
    // another program's database. The count of schema objects tells them apart.
    if (version == 0) {
        // Checked before WAL is asked for: that alone would rewrite the
        // header of somebody else's database.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
            return fail(Reason(q.lastError()));
        if (q.value(0).toInt() != 0)
            return fail(QStringLiteral("the file holds something other than a carddesk journal and is left untouched"));
        q.finish();
    }
    if (version > 0 && version < kSchemaVersion && m_mode == Mode::ReadWrite && !olderTableIsOurs(version)) {
        // Looked at before WAL is asked for, as with a file of another make.
        return fail(QStringLiteral("the file's journal table is not as carddesk made it and is left untouched"));
    }
    if (m_mode == Mode::ReadWrite) {
        // WAL is a property of the file, kept once set; asking again is cheap.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return fail(Reason(q.lastError()));
        q.finish();
    }
    // Unlike WAL this belongs to the connection, not to the file, so it is set at every open.
    if (!exec(QStringLiteral("PRAGMA synchronous=FULL"), error)) {
        m_db.close();
        return false;
    }
    m_version = version;
    if (version < kSchemaVersion) {
        // A reader takes an older journal as it is; only a writer brings it
        // up to date.
        if (m_mode == Mode::ReadOnly && version == 0) {
            m_noJournalYet = true;
            return fail(QStringLiteral("there is no journal in the file yet"));
        }
        // A writer moves from 0 to 2 by creating the tables, or from 1 to 2 by migrating. A reader
        // of a version 1 file skips this and keeps m_version at 1, which is what columns() needs.
        if (m_mode == Mode::ReadWrite) {
            if (!createSchema(error)) {
                m_db.close();
                return false;
            }
            m_version = kSchemaVersion;
        }
    }
    m_open = true;
    return true;
}

bool JournalStore::createSchema(QString *error)
{
    // Two programs starting at once on a fresh file: the write lock orders
    // them, and the second finds the schema made by the first.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    // Leaves *error alone, so the reason for the failure outlives the rollback, and returns false
    // so that it can end a return expression.
    auto rollback = [&] {
        exec(QStringLiteral("ROLLBACK"), nullptr);
        return false;
    };
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        *error = Reason(q.lastError());
        return rollback();
    }
    const int version = q.value(0).toInt();
    q.finish();
    // The version is read again under the write lock because the one open() saw may be stale: if
    // another program went from 0 to 2 in between, nothing is left to do and COMMIT just releases
    // the lock.
    if (version == kSchemaVersion)
        return exec(QStringLiteral("COMMIT"), error);
    if (version > 0) {
        if (!migrate(version, error))
            return rollback();
        // A COMMIT that fails can leave the transaction open; the rollback ends it and makes the
        // result false.
        return exec(QStringLiteral("COMMIT"), error) || rollback();
    }
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
        *error = Reason(q.lastError());
        return rollback();
    }
    if (q.value(0).toInt() != 0) {
        *error = QStringLiteral("the file holds something other than a carddesk journal and is left untouched");
        return rollback();
    }
    q.finish();
    // AUTOINCREMENT keeps a seq from being used twice, which the shipped mark relies on. UNIQUE on
    // id is what the ON CONFLICT clause in insert() needs. The shipping row is put in here because
    // later calls only UPDATE it and would otherwise match nothing.
    static const char *const statements[] = {
        "CREATE TABLE journal ("
        " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
        " id TEXT NOT NULL UNIQUE,"
        " at TEXT NOT NULL,"
        " desk TEXT NOT NULL,"
        " operator TEXT NOT NULL,"
        " program TEXT NOT NULL,"
        " run_id TEXT NOT NULL,"
        " port TEXT NOT NULL,"
        " device TEXT NOT NULL,"
        " card TEXT NOT NULL,"
        " decimal INTEGER,"
        " outcome TEXT NOT NULL CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read')),"
        " reason TEXT NOT NULL,"
        " verifies TEXT,"
        " card_read TEXT,"
        " low32 INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX journal_at ON journal(at)",
        "CREATE INDEX journal_card ON journal(card, outcome)",
        "CREATE INDEX journal_verifies ON journal(verifies) WHERE verifies IS NOT NULL",
        "CREATE TRIGGER journal_rows_stay BEFORE UPDATE ON journal"
        " BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END",
        "CREATE TRIGGER journal_rows_kept BEFORE DELETE ON journal"
        " BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END",
        "CREATE TABLE shipping ("
        " one INTEGER PRIMARY KEY CHECK (one = 1),"
        " shipped_upto INTEGER NOT NULL,"
        " last_contact TEXT,"
        " last_error TEXT NOT NULL)",
        "INSERT INTO shipping (one, shipped_upto, last_contact, last_error) VALUES (1, 0, NULL, '')",
    };
    for (const char *sql : statements)
        if (!exec(QLatin1String(sql), error))
            return rollback();
    // Set inside the same transaction, so other programs see either version 0 with no tables or
    // version 2 with all of them.
    if (!exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), error))
        return rollback();
    return exec(QStringLiteral("COMMIT"), error) || rollback();
}

// Accepts only a journal table whose definition holds the version 1 outcome check exactly once,
// since migrate() replaces that very text. Any read failure counts as not ours.
bool JournalStore::olderTableIsOurs(int version)
{
    if (version != 1)
        return false;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'journal'")) || !q.next())
        return false;
    return q.value(0).toString().count(QLatin1String(kOutcomeCheckV1)) == 1;
}

bool JournalStore::migrate(int from, QString *error)
{
    // Inside createSchema's write transaction. Rows stay as they are: the
    // new columns are added, and the outcome's check is widened in the
    // table's stored definition, the one way SQLite lets a check change
    // without copying every row into a new table.
    if (from != 1) {
        *error =
            QStringLiteral("the file holds journal schema %1, which this program cannot bring up to date").arg(from);
        return false;
    }
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'journal'")) ||
        !q.next()) {
        *error = Reason(q.lastError());
        return false;
    }
    const QString table = q.value(0).toString();
    q.finish();
    // Tested again although open() did so, because that was before the write lock was held.
    if (table.count(QLatin1String(kOutcomeCheckV1)) != 1) {
        *error = QStringLiteral("the file's journal table is not as carddesk made it and is left untouched");
        return false;
    }
    // SQLite compares this number with the one its cached schema was read under. Raising it, say
    // from 7 to 8, makes connections drop the cached definition.
    if (!q.exec(QStringLiteral("PRAGMA schema_version")) || !q.next()) {
        *error = Reason(q.lastError());
        return false;
    }
    const qint64 schemaVersion = q.value(0).toLongLong();
    q.finish();
    // The new check allows all that the old one did and three outcomes more, so no stored row can
    // break it.
    QString widened = table;
    widened.replace(QLatin1String(kOutcomeCheckV1), QLatin1String(kOutcomeCheck));
    // SQLite refuses an UPDATE of sqlite_master without this.
    if (!exec(QStringLiteral("PRAGMA writable_schema=ON"), error))
        return false;
    QSqlQuery edit(m_db);
    edit.prepare(QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = 'journal'"));
    edit.addBindValue(widened);
    const bool edited = edit.exec() && edit.numRowsAffected() == 1;
    if (!edited && error)
        *error = Reason(edit.lastError());
    // When the edit has already failed, its reason stays in *error and a second failure here is
    // not reported over it.
    edit.finish();
    // Every connection, this one too, reads the table's definition again.
    const bool bumped = exec(QStringLiteral("PRAGMA schema_version=%1").arg(schemaVersion + 1),
                             edited ? error : nullptr);
    // Runs on success and failure alike: this is a setting of the connection, which the caller's
    // ROLLBACK would not undo.
    exec(QStringLiteral("PRAGMA writable_schema=OFF"), nullptr);
    if (!edited || !bumped)
        return false;
    // ADD COLUMN changes only the definition, so the update trigger does not fire; old rows read
    // as NULL, NULL and 0. The NOT NULL column needs its default for that.
    static const char *const statements[] = {
        "ALTER TABLE journal ADD COLUMN verifies TEXT",
        "ALTER TABLE journal ADD COLUMN card_read TEXT",
        "ALTER TABLE journal ADD COLUMN low32 INTEGER NOT NULL DEFAULT 0",
        "CREATE INDEX journal_verifies ON journal(verifies) WHERE verifies IS NOT NULL",
    };
    for (const char *sql : statements)
        if (!exec(QLatin1String(sql), error))
            return false;
    return exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), error);
}

// All or nothing: if the third of three entries fails, the first two are undone as well. After
// false the caller can send the same batch again, and ids that are already stored are passed over.
bool JournalStore::insert(const std::vector<JournalEntry> &entries, QString *error)
{
    if (!m_open && !open(error))
        return false;
    // Takes the write lock at once, so the busy wait happens here and not halfway through the
    // batch.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    QSqlQuery q(m_db);
    // Only a repeated id is passed over; a broken CHECK or NOT NULL still fails the batch. Values
    // are bound by position, so the addBindValue calls must follow this column list.
    q.prepare(QStringLiteral(
        "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason,"
        " verifies, card_read, low32) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO "
        "NOTHING"));
    for (const JournalEntry &e : entries) {
        q.addBindValue(Text(e.id));
        q.addBindValue(JournalTimeText(e.at));
        q.addBindValue(Text(e.desk));
        q.addBindValue(Text(e.operatorName));
        q.addBindValue(Text(e.program));
        q.addBindValue(Text(e.runId));
        q.addBindValue(Text(e.portName));
        q.addBindValue(Text(e.device));
        q.addBindValue(Text(e.cardHex));
        q.addBindValue(e.decimal ? QVariant(*e.decimal) : QVariant(QMetaType::fromType<qlonglong>()));
        q.addBindValue(OutcomeText(e.outcome));
        q.addBindValue(Text(e.reason));
        // Here empty becomes NULL, unlike the columns bound through Text(): the journal_verifies
        // index covers only rows where verifies is not NULL, so ordinary rows stay out of it.
        const QVariant noText(QMetaType::fromType<QString>());
        q.addBindValue(e.verifies.isEmpty() ? noText : QVariant(e.verifies));
        q.addBindValue(e.cardRead.isEmpty() ? noText : QVariant(e.cardRead));
        q.addBindValue(e.low32Only ? 1 : 0);
        if (!q.exec()) {
            if (error)
                *error = Reason(q.lastError());
            q.finish();
            exec(QStringLiteral("ROLLBACK"), nullptr);
            return false;
        }
    }
    q.finish();
    if (exec(QStringLiteral("COMMIT"), error))
        return true;
    // Without this a failed COMMIT could leave the transaction open, and the next BEGIN would be
    // refused.
    exec(QStringLiteral("ROLLBACK"), nullptr);
    return false;
}

// Pages by seq, not by offset: with rows 1, 2 and 5 and a limit of 2, a call with 0 gives 1 and 2,
// and a call with 2 gives 5. The caller passes the last seq it got. *rows is emptied even when the
// call then fails.
bool JournalStore::rowsAfter(qint64 seq, int limit, std::vector<StoredEntry> *rows, QString *error)
{
    rows->clear();
    if (!m_open && !open(error))
        return false;
    QSqlQuery q(m_db);
    // Spares Qt from caching rows that are read once, in order.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM journal WHERE seq > ? ORDER BY seq LIMIT ?").arg(columns()));
    q.addBindValue(seq);
    q.addBindValue(limit);
    if (!q.exec()) {
        if (error)
            *error = Reason(q.lastError());
        return false;
    }
    while (q.next())
        rows->push_back({q.value(0).toLongLong(), EntryFromQuery(q)});
    return true;
}

// An empty journal gives 0, since max() over no rows is NULL and coalesce turns it into 0; -1 is
// kept for failure.
qint64 JournalStore::maxSeq(QString *error)
{
    if (!m_open && !open(error))
        return -1;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT coalesce(max(seq), 0) FROM journal")) || !q.next()) {
        if (error)
            *error = Reason(q.lastError());
        return -1;
    }
    return q.value(0).toLongLong();
}

// Counts rows instead of subtracting from maxSeq(), so gaps do not matter: with rows 1, 2 and 5,
// one row follows 2, not three.
qint64 JournalStore::countAfter(qint64 seq, QString *error)
{
    if (!m_open && !open(error))
        return -1;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT count(*) FROM journal WHERE seq > ?"));
    q.addBindValue(seq);
    if (!q.exec() || !q.next()) {
        if (error)
            *error = Reason(q.lastError());
        return -1;
    }
    return q.value(0).toLongLong();
}

// *record is filled only on success, and a missing shipping row counts as failure.
bool JournalStore::syncRecord(LocalSyncRecord *record, QString *error)
{
    if (!m_open && !open(error))
        return false;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT shipped_upto, last_contact, last_error FROM shipping WHERE one = 1")) ||
        !q.next()) {
        if (error)
            *error = Reason(q.lastError());
        return false;
    }
    record->shippedUpTo = q.value(0).toLongLong();
    record->lastContact = q.value(1).isNull() ? QDateTime() : JournalTimeFromText(q.value(1).toString());
    record->lastError = q.value(2).toString();
    return true;
}

// With 40 stored, 35 leaves the mark at 40 and 52 moves it to 52; either way the contact time is
// replaced and the last error cleared.
bool JournalStore::noteShipped(qint64 upTo, const QDateTime &contact, QString *error)
{
    if (!m_open && !open(error))
        return false;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "UPDATE shipping SET shipped_upto = max(shipped_upto, ?), last_contact = ?, last_error = '' WHERE one = 1"));
    q.addBindValue(upTo);
    q.addBindValue(JournalTimeText(contact));
    if (q.exec())
        return true;
    if (error)
        *error = Reason(q.lastError());
    return false;
}

bool JournalStore::noteContactError(const QString &lastError, QString *error)
{
    if (!m_open && !open(error))
        return false;
    QSqlQuery q(m_db);
    // The second condition skips the write when the text is already stored, so a server that stays
    // away with the same error does not cost a disk sync at each try. last_contact keeps its old
    // time.
    q.prepare(QStringLiteral("UPDATE shipping SET last_error = ? WHERE one = 1 AND last_error <> ?"));
    q.addBindValue(lastError);
    q.addBindValue(lastError);
    if (q.exec())
        return true;
    if (error)
        *error = Reason(q.lastError());
    return false;
}

}  // namespace carddesk
