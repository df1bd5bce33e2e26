#include "journal/core/JournalStore.h"

#include "journal/core/DeskJournal.h"
#include "journal/core/JournalSettings.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

const char kColumns[] =
    "seq, id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason, verifies, card_read, "
    "low32, batch, position, holder_name, holder_id, holder_group, holder_start, holder_end, bits";
// Older files, read where they cannot be brought up to date: the columns
// they lack read as blanks.
const char kColumnsV2[] = "seq, id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason, "
                          "verifies, card_read, low32, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";
const char kColumnsV1[] = "seq, id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason, "
                          "NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";

// The outcome check as each version wrote it. A step widens the one before
// it in the table's stored definition.
const char kOutcomeCheckV1[] = "CHECK (outcome IN ('sent', 'not sent'))";
const char kOutcomeCheckV2[] = "CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read'))";
const char kOutcomeCheck[] = "CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read', 'plan', "
                             "'planned', 'void', 'skipped', 'unchecked'))";

const char *OutcomeCheckOf(int version)
{
    return version == 1 ? kOutcomeCheckV1 : version == 2 ? kOutcomeCheckV2 : kOutcomeCheck;
}

// Qt SQL binds a null QString as SQL NULL; an empty text is still a text.
QString Text(const QString &s)
{
    // The columns filled through this are NOT NULL, so a null QString bound as it is would make
    // the insert fail.
    return s.isNull() ? QStringLiteral("") : s;
}

QString AccountOf(uid_t uid)
{
    return AccountNameOf(uid);
}

QString GroupOf(gid_t gid)
{
    return GroupNameOf(gid);
}

// The journal's name in its folder, before anything is opened or made. Any
// member of the desk's group may put a link under the name: one to nothing
// would have SQLite make the file wherever it points, readable by all, so a
// link is taken only to a regular file such as the desk makes its journal
// (CreateJournalFile): nobody else's bits, and the group of a folder that
// hands its group down or else this account's own. *file is then the link's
// target, so that SQLite itself follows no link. The files SQLite keeps
// beside the journal are never links.
bool CheckJournalName(const QString &path, QString *file, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    *file = path;
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
        const QString shown = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QStringLiteral("?");
        struct stat to {};
        if (::stat(native.constData(), &to) != 0) {
            *error = QStringLiteral("it is a link to %1, which is not there; a journal is made in its own folder "
                                    "only, never where a link points (remove the link)")
                         .arg(shown);
            return false;
        }
        if (!S_ISREG(to.st_mode)) {
            *error = QStringLiteral("it is a link to %1, which is not a regular file").arg(shown);
            return false;
        }
        struct stat folder {};
        const bool sharedFolder = ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
                                  (folder.st_mode & S_ISGID) != 0;
        const bool desksOwn = (to.st_mode & 07) == 0 &&
                              (sharedFolder ? to.st_gid == folder.st_gid : to.st_uid == ::geteuid());
        if (!desksOwn) {
            *error = QStringLiteral("it is a link to %1 (owner %2, group %3, mode %4), which is not a journal file "
                                    "of this desk's making (%5, nothing for others)")
                         .arg(shown, AccountOf(to.st_uid), GroupOf(to.st_gid))
                         .arg(uint(to.st_mode & 07777), 4, 8, QLatin1Char('0'))
                         .arg(sharedFolder ? QStringLiteral("group %1").arg(GroupOf(folder.st_gid))
                                           : QStringLiteral("owner %1").arg(AccountOf(::geteuid())));
            return false;
        }
        char resolved[PATH_MAX];
        if (!::realpath(native.constData(), resolved)) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        *file = QFile::decodeName(resolved);
    }
    for (const char *companion : {"-wal", "-shm", "-journal"}) {
        const QByteArray name = QFile::encodeName(*file) + companion;
        struct stat cs {};
        if (::lstat(name.constData(), &cs) != 0)
            continue;
        if (S_ISLNK(cs.st_mode) || !S_ISREG(cs.st_mode)) {
            *error = QStringLiteral("%1 beside it is %2; SQLite's own files beside a journal never are, and it is "
                                    "not followed (remove it)")
                         .arg(QFile::decodeName(name),
                              S_ISLNK(cs.st_mode) ? QStringLiteral("a link") : QStringLiteral("not a regular file"));
            return false;
        }
    }
    return true;
}

bool RollbackModeFile(const QString &file)
{
    // The file's header: bytes 18 and 19 are 2 in a WAL file, 1 in one of the
    // rollback journal.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(100);
    return head.size() == 100 && head.startsWith(QByteArrayLiteral("SQLite format 3\0")) &&
           (head[18] == 1 || head[19] == 1);
}

// Looks at the file through a read-only connection before a writer's may
// touch it: asking for WAL, or a writer's first transaction, rewrites bytes
// of the header, and a file refused after that is no longer as it was. A
// file of ours is WAL from its first row; one still in rollback mode (a copy
// put back, or a damaged file) is checked page by page first, which it is
// only that once.
bool KnownOurs(const QString &file, int busyTimeoutMs, QString *error)
{
    const QString name = QStringLiteral("carddesk-journal-probe-%1").arg(++g_connections);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!db.isValid()) {
            *error = QStringLiteral("the SQLite driver of Qt SQL is not installed (libqt6sql6-sqlite)");
            QSqlDatabase::removeDatabase(name);
            return false;
        }
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY").arg(busyTimeoutMs));
        auto check = [&]() -> bool {
            if (!db.open()) {
                *error = Reason(db.lastError());
                return false;
            }
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
                *error = Reason(q.lastError());
                return false;
            }
            const int version = q.value(0).toInt();
            q.finish();
            if (version > JournalStore::kSchemaVersion) {
                *error = QStringLiteral("the file was written by a newer carddesk (journal schema %1; this program "
                                        "knows %2) and is left untouched")
                             .arg(version)
                             .arg(JournalStore::kSchemaVersion);
                return false;
            }
            if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'journal'"))) {
                *error = Reason(q.lastError()) + QStringLiteral("; the file is left untouched");
                return false;
            }
            const QString table = q.next() ? q.value(0).toString() : QString();
            q.finish();
            if (version == 0) {
                // Empty, or being made by another program this moment: its
                // schema is checked again inside the write transaction.
                if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
                    *error = Reason(q.lastError());
                    return false;
                }
                if (q.value(0).toInt() != 0) {
                    *error = QStringLiteral(
                        "the file holds something other than a carddesk journal and is left untouched");
                    return false;
                }
                return true;
            }
            const bool ours = table.count(QLatin1String(OutcomeCheckOf(version))) == 1 &&
                              table.contains(QLatin1String(" id TEXT NOT NULL UNIQUE"));
            if (!ours) {
                *error = QStringLiteral("the file's journal table is not as carddesk made it and is left untouched");
                return false;
            }
            if (RollbackModeFile(file)) {
                if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")) || !q.next()) {
                    *error = Reason(q.lastError()) + QStringLiteral("; the file is left untouched");
                    return false;
                }
                if (q.value(0).toString() != QLatin1String("ok")) {
                    *error =
                        QStringLiteral("the file is damaged (%1) and is left untouched").arg(q.value(0).toString());
                    return false;
                }
            }
            return true;
        };
        ok = check();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

}  // namespace

const char *JournalColumns()
{
    return kColumns;
}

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
    if (!q.value(first + 10).isNull())
        e.decimal = q.value(first + 10).toLongLong();
    e.outcome = OutcomeFromText(q.value(first + 11).toString()).value_or(JournalOutcome::NotSent);
    e.reason = q.value(first + 12).toString();
    e.verifies = q.value(first + 13).toString();
    e.cardRead = q.value(first + 14).toString();
    e.low32Only = q.value(first + 15).toInt() != 0;
    e.batch = q.value(first + 16).toString();
    e.position = q.value(first + 17).toInt();
    e.holderName = q.value(first + 18).toString();
    e.holderId = q.value(first + 19).toString();
    e.holderGroup = q.value(first + 20).toString();
    e.holderStart = q.value(first + 21).toString();
    e.holderEnd = q.value(first + 22).toString();
    e.bits = q.value(first + 23).toInt();
    return e;
}

QString JournalStore::columns() const
{
    return QLatin1String(m_version >= 3 ? kColumns : m_version == 2 ? kColumnsV2 : kColumnsV1);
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

bool JournalStore::open(QString *error)
{
    if (m_open)
        return true;
    QString scratch;
    if (!error)
        error = &scratch;

    // The name SQLite is given: the journal's own, or the file a link of
    // the desk's making points to.
    QString file;
    if (!CheckJournalName(m_path, &file, error))
        return false;
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // SQLite would open a FIFO or a device and then wait in its
            // first read for as long as nobody writes into it.
            *error = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a regular file")
                                         : QStringLiteral("it is not a regular file");
            return false;
        }
        if (m_mode == Mode::ReadWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            *error = QStringLiteral("the file is read-only");
            return false;
        }
        // Not one byte is written to a file before it is known to be ours.
        if (m_mode == Mode::ReadWrite && !KnownOurs(file, m_busyTimeoutMs, error))
            return false;
    } else if (m_mode == Mode::ReadOnly) {
        *error = QStringLiteral("there is no journal file yet");
        return false;
    } else if (!CreateJournalFile(file, error)) {
        // Made by us, not by SQLite, for the mode: DeskJournal.h says why.
        return false;
    }

    if (!m_db.isValid())
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!m_db.isValid()) {
        *error = QStringLiteral("the SQLite driver of Qt SQL is not installed (libqt6sql6-sqlite)");
        return false;
    }
    m_db.setDatabaseName(file);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs);
    if (m_mode == Mode::ReadOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(options);
    if (!m_db.open()) {
        *error = Reason(m_db.lastError());
        return false;
    }

    auto fail = [&](const QString &why) {
        *error = why;
        m_db.close();
        return false;
    };

    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(Reason(q.lastError()));
    const int version = q.value(0).toInt();
    q.finish();
    if (version > kSchemaVersion)
        return fail(QStringLiteral("the file was written by a newer carddesk (journal schema %1; this program "
                                   "knows %2) and is left untouched")
                        .arg(version)
                        .arg(kSchemaVersion));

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
        if (m_mode == Mode::ReadWrite) {
            if (!createSchema(error)) {
                m_db.close();
                return false;
            }
            m_version = kSchemaVersion;
        }
    }
    if (m_mode == Mode::ReadWrite)
        findPendingFills();
    m_open = true;
    return true;
}

bool JournalStore::createSchema(QString *error)
{
    // Two programs starting at once on a fresh file: the write lock orders
    // them, and the second finds the schema made by the first.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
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
    if (version == kSchemaVersion)
        return exec(QStringLiteral("COMMIT"), error);
    if (version > 0) {
        if (!migrate(version, error))
            return rollback();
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
        " outcome TEXT NOT NULL CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read', 'plan',"
        " 'planned', 'void', 'skipped', 'unchecked')),"
        " reason TEXT NOT NULL,"
        " verifies TEXT,"
        " card_read TEXT,"
        " low32 INTEGER NOT NULL DEFAULT 0,"
        " batch TEXT,"
        " position INTEGER,"
        " holder_name TEXT,"
        " holder_id TEXT,"
        " holder_group TEXT,"
        " holder_start TEXT,"
        " holder_end TEXT,"
        " bits INTEGER)",
        "CREATE INDEX journal_at ON journal(at)",
        "CREATE INDEX journal_card ON journal(card, outcome)",
        "CREATE INDEX journal_verifies ON journal(verifies) WHERE verifies IS NOT NULL",
        "CREATE INDEX journal_batch ON journal(batch, position) WHERE batch IS NOT NULL",
        // A new file has them from the start; an older one is given them
        // between its rows (kFillsTo3).
        "CREATE INDEX journal_card_low32 ON journal(substr(card, 3), outcome)",
        "CREATE INDEX journal_card_low24 ON journal(substr(card, 5), outcome)",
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
    if (!exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), error))
        return rollback();
    return exec(QStringLiteral("COMMIT"), error) || rollback();
}

bool JournalStore::olderTableIsOurs(int version)
{
    if (version != 1 && version != 2)
        return false;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'journal'")) || !q.next())
        return false;
    return q.value(0).toString().count(QLatin1String(OutcomeCheckOf(version))) == 1;
}

// Work of an upgrade that grows with the rows (an index over them, a column
// filled in from them), done after the file takes rows again.
struct UpgradeFill {
    const char *name;
    // Whether the file still lacks it: asked at each open to write, so a
    // fill a kill cut short is taken up again by the next start.
    bool (*needed)(QSqlDatabase &db);
    // One transaction's worth; *more when another call is wanted.
    bool (*step)(QSqlDatabase &db, bool *more, QString *error);
};

namespace {

bool Exec(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = Reason(q.lastError());
    return false;
}

bool LacksIndex(QSqlDatabase &db, const char *name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?"));
    q.addBindValue(QLatin1String(name));
    return q.exec() && q.next() && q.value(0).toInt() == 0;
}

bool ExecInTransaction(QSqlDatabase &db, const char *sql, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = Reason(q.lastError());
        return false;
    }
    if (!q.exec(QLatin1String(sql)) || !q.exec(QStringLiteral("COMMIT"))) {
        *error = Reason(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

// One index is one statement: SQLite builds it in one go. It reads every row
// once, which on a million rows is the longest thing an upgrade does; rows
// of cards wait for it, but not for anything else, and a file without it
// answers every question, only more slowly.
const UpgradeFill kFillsTo2[] = {
    {"the index of verifications", [](QSqlDatabase &db) { return LacksIndex(db, "journal_verifies"); },
     [](QSqlDatabase &db, bool *more, QString *error) {
         *more = false;
         return ExecInTransaction(
             db, "CREATE INDEX IF NOT EXISTS journal_verifies ON journal(verifies) WHERE verifies IS NOT NULL", error);
     }},
};

// Each version's way up from the one before it, in order: first what makes
// the file take that version's rows, run in the transaction that opens the
// file (definitions only, never work that grows with the rows, so a card's
// row waits milliseconds for it whatever the file holds); then its fills,
// one transaction per step, which the writer runs between rows. A file
// killed between the two is of the new version, and takes rows, and has its
// fills done by the next program that opens it to write.
struct Upgrade {
    int to;
    bool (*schema)(QSqlDatabase &db, QString *error);
    const UpgradeFill *fills;
    std::size_t fillCount;
};

bool SchemaTo2(QSqlDatabase &db, QString *error);

bool SchemaTo3(QSqlDatabase &db, QString *error);

// A batch's rows are found by their batch: an index over every row, made
// between the rows as the verifications' index is.
// A desk whose panel reads the low 32 or 24 bits asks whether a number was
// issued before in those bits: an index over the card's low digits each,
// expressions the look-up spells the same way (no column, no new version).
const UpgradeFill kFillsTo3[] = {
    {"the index of batches", [](QSqlDatabase &db) { return LacksIndex(db, "journal_batch"); },
     [](QSqlDatabase &db, bool *more, QString *error) {
         *more = false;
         return ExecInTransaction(
             db, "CREATE INDEX IF NOT EXISTS journal_batch ON journal(batch, position) WHERE batch IS NOT NULL", error);
     }},
    {"the index of the cards' low 32 bits", [](QSqlDatabase &db) { return LacksIndex(db, "journal_card_low32"); },
     [](QSqlDatabase &db, bool *more, QString *error) {
         *more = false;
         return ExecInTransaction(db,
                                  "CREATE INDEX IF NOT EXISTS journal_card_low32 ON journal(substr(card, 3), outcome)",
                                  error);
     }},
    {"the index of the cards' low 24 bits", [](QSqlDatabase &db) { return LacksIndex(db, "journal_card_low24"); },
     [](QSqlDatabase &db, bool *more, QString *error) {
         *more = false;
         return ExecInTransaction(db,
                                  "CREATE INDEX IF NOT EXISTS journal_card_low24 ON journal(substr(card, 5), outcome)",
                                  error);
     }},
};

const Upgrade kUpgrades[] = {
    {2, SchemaTo2, kFillsTo2, std::size(kFillsTo2)},
    {3, SchemaTo3, kFillsTo3, std::size(kFillsTo3)},
};

}  // namespace

bool JournalStore::migrate(int from, QString *error)
{
    // Inside createSchema's write transaction, one version after another.
    int at = from;
    for (const Upgrade &upgrade : kUpgrades) {
        if (upgrade.to <= at)
            continue;
        if (upgrade.to != at + 1)
            break;
        if (!upgrade.schema(m_db, error))
            return false;
        at = upgrade.to;
    }
    if (at != kSchemaVersion) {
        *error =
            QStringLiteral("the file holds journal schema %1, which this program cannot bring up to date").arg(from);
        return false;
    }
    return exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), error);
}

void JournalStore::findPendingFills()
{
    m_pendingFills.clear();
    for (const Upgrade &upgrade : kUpgrades)
        for (std::size_t f = 0; f < upgrade.fillCount; ++f)
            if (upgrade.to <= m_version && upgrade.fills[f].needed(m_db))
                m_pendingFills.push_back(&upgrade.fills[f]);
}

bool JournalStore::upgradeStep(bool *more, QString *error)
{
    *more = false;
    if (m_pendingFills.empty())
        return true;
    const UpgradeFill *fill = m_pendingFills.front();
    bool again = false;
    QString why;
    if (!fill->step(m_db, &again, &why)) {
        if (error)
            *error = QStringLiteral("%1 could not be made: %2").arg(QLatin1String(fill->name), why);
        return false;
    }
    if (!again)
        m_pendingFills.erase(m_pendingFills.begin());
    *more = !m_pendingFills.empty();
    return true;
}

namespace {

// The outcome's check is widened in the table's stored definition, the one
// way SQLite lets a check change without copying every row into a new table.
bool WidenOutcomeCheck(QSqlDatabase &db, int from, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'journal'")) ||
        !q.next()) {
        *error = Reason(q.lastError());
        return false;
    }
    const QString table = q.value(0).toString();
    q.finish();
    const QLatin1String before(OutcomeCheckOf(from));
    if (table.count(before) != 1) {
        *error = QStringLiteral("the file's journal table is not as carddesk made it and is left untouched");
        return false;
    }
    if (!q.exec(QStringLiteral("PRAGMA schema_version")) || !q.next()) {
        *error = Reason(q.lastError());
        return false;
    }
    const qint64 schemaVersion = q.value(0).toLongLong();
    q.finish();
    QString widened = table;
    widened.replace(before, QLatin1String(OutcomeCheckOf(from + 1)));
    if (!Exec(db, QStringLiteral("PRAGMA writable_schema=ON"), error))
        return false;
    QSqlQuery edit(db);
    edit.prepare(QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = 'journal'"));
    edit.addBindValue(widened);
    const bool edited = edit.exec() && edit.numRowsAffected() == 1;
    if (!edited && error)
        *error = Reason(edit.lastError());
    edit.finish();
    // Every connection, this one too, reads the table's definition again.
    const bool bumped = Exec(db, QStringLiteral("PRAGMA schema_version=%1").arg(schemaVersion + 1),
                             edited ? error : nullptr);
    Exec(db, QStringLiteral("PRAGMA writable_schema=OFF"), nullptr);
    return edited && bumped;
}

template <std::size_t N>
bool ExecAll(QSqlDatabase &db, const char *const (&statements)[N], QString *error)
{
    for (const char *sql : statements)
        if (!Exec(db, QLatin1String(sql), error))
            return false;
    return true;
}

// Rows stay as they are: each version widens the outcome's check and adds
// its columns. A column added with a constant default, or none, is not
// written into the rows: SQLite reads it from the definition.
bool SchemaTo2(QSqlDatabase &db, QString *error)
{
    static const char *const statements[] = {
        "ALTER TABLE journal ADD COLUMN verifies TEXT",
        "ALTER TABLE journal ADD COLUMN card_read TEXT",
        "ALTER TABLE journal ADD COLUMN low32 INTEGER NOT NULL DEFAULT 0",
    };
    return WidenOutcomeCheck(db, 1, error) && ExecAll(db, statements, error);
}

bool SchemaTo3(QSqlDatabase &db, QString *error)
{
    static const char *const statements[] = {
        "ALTER TABLE journal ADD COLUMN batch TEXT",        "ALTER TABLE journal ADD COLUMN position INTEGER",
        "ALTER TABLE journal ADD COLUMN holder_name TEXT",  "ALTER TABLE journal ADD COLUMN holder_id TEXT",
        "ALTER TABLE journal ADD COLUMN holder_group TEXT", "ALTER TABLE journal ADD COLUMN holder_start TEXT",
        "ALTER TABLE journal ADD COLUMN holder_end TEXT",   "ALTER TABLE journal ADD COLUMN bits INTEGER",
    };
    return WidenOutcomeCheck(db, 2, error) && ExecAll(db, statements, error);
}

}  // namespace

bool JournalStore::insert(const std::vector<JournalEntry> &entries, QString *error)
{
    if (!m_open && !open(error))
        return false;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, reason,"
        " verifies, card_read, low32, batch, position, holder_name, holder_id, holder_group, holder_start, holder_end,"
        " bits) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO "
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
        const QVariant noText(QMetaType::fromType<QString>());
        q.addBindValue(e.verifies.isEmpty() ? noText : QVariant(e.verifies));
        q.addBindValue(e.cardRead.isEmpty() ? noText : QVariant(e.cardRead));
        q.addBindValue(e.low32Only ? 1 : 0);
        const QVariant noNumber(QMetaType::fromType<int>());
        q.addBindValue(e.batch.isEmpty() ? noText : QVariant(e.batch));
        q.addBindValue(e.position > 0 ? QVariant(e.position) : noNumber);
        for (const QString *holder : {&e.holderName, &e.holderId, &e.holderGroup, &e.holderStart, &e.holderEnd})
            q.addBindValue(holder->isEmpty() ? noText : QVariant(*holder));
        q.addBindValue(e.bits > 0 ? QVariant(e.bits) : noNumber);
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

QString CardLowBitsExpression(int bits)
{
    // The indexes' own spelling (kFillsTo3): ten digits, so the low 32 bits
    // start at the third and the low 24 at the fifth.
    if (bits >= 40)
        return QStringLiteral("card");
    return bits > 24 ? QStringLiteral("substr(card, 3)") : QStringLiteral("substr(card, 5)");
}

}  // namespace carddesk
