#pragma once
// The desk's journal file: SQLite through Qt SQL, one connection per object
// and thread.
//
// Every program on a desk opens the same file. WAL lets readers (the journal
// window, a shipper) run beside a writer; synchronous=FULL makes a committed
// row survive a power cut, so a row is on disk before the program takes the
// next operator action; a short busy wait lets two programs take turns at
// the write lock. Rows are only ever added: triggers refuse any change or
// removal, and shipping progress lives in a separate one-row table.
//
// The schema version is PRAGMA user_version. A file with a newer version, a
// file that is not a journal, or a damaged file is refused and left exactly
// as it is; so is a file with no write permission bit (read-only for root
// too, as every file the desk marks read-only).  A writer looks at a file through
// a read-only connection first and writes only once it knows the file is a
// journal of ours, so a refused file keeps every byte.
//
// The name is checked before anything is opened or made: a symbolic link
// is followed only to a regular file such as the desk makes its journal
// (DeskJournal.h), and never a link, nor anything but a regular file, under
// the names of the -wal, -shm or -journal beside it. A link to nothing
// would have SQLite make the journal wherever it points.

#include "journal/core/JournalEntry.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <vector>

namespace carddesk {

struct UpgradeFill;

struct StoredEntry {
    qint64 seq = 0;  // order of commit on this desk
    JournalEntry entry;
};

struct LocalSyncRecord {
    qint64 shippedUpTo = 0;  // every row with seq <= this is on the server
    QDateTime lastContact;   // invalid: never
    QString lastError;       // empty: the last contact went well
};

class JournalStore {
public:
    // 2: verification rows (outcomes verified, mismatch, no read; the
    // columns verifies, card_read, low32).
    // 3: batches (outcomes plan, planned, void, skipped, unchecked; the
    // columns batch, position, holder_name, holder_id, holder_group,
    // holder_start, holder_end, bits).
    // An older file is brought up one version after another when a program
    // opens it to write, no row rewritten: the definitions as it opens
    // (quick whatever it holds), then the work that grows with the rows in
    // steps, through upgradeStep().
    static constexpr int kSchemaVersion = 3;
    enum class Mode { ReadWrite, ReadOnly };

    JournalStore(QString path, Mode mode, int busyTimeoutMs = 250);
    ~JournalStore();
    JournalStore(const JournalStore &) = delete;
    JournalStore &operator=(const JournalStore &) = delete;

    // Opens the file (creating it and its schema in ReadWrite mode). On
    // failure error holds a plain reason and the file is untouched.
    bool open(QString *error);
    bool isOpen() const { return m_open; }
    // The open file's schema version: a reader may meet an older file.
    int schemaVersion() const { return m_version; }
    // After a read-only open() failed: the file is there but its journal is
    // not made yet (a writer is creating it at this moment). Nothing is in
    // it, which a reader may take as no rows rather than as a fault.
    bool holdsNoJournalYet() const { return m_noJournalYet; }
    // The table's columns in JournalColumns() order for this file: an older
    // file's missing ones read as blanks.
    QString columns() const;
    const QString &path() const { return m_path; }

    // After a read-write open: work an upgrade left to do (an index over
    // the rows), this open's or one a kill cut short.
    bool upgradePending() const { return !m_pendingFills.empty(); }
    // Does one step of it in a transaction of its own; *more when steps are
    // left. False with a reason: the file stays usable as it is.
    bool upgradeStep(bool *more, QString *error);

    // Adds the entries in one transaction, in order; an id already in the
    // file is left as it is (a retried write that had in fact landed).
    bool insert(const std::vector<JournalEntry> &entries, QString *error);

    // Up to limit rows after seq, oldest first.
    bool rowsAfter(qint64 seq, int limit, std::vector<StoredEntry> *rows, QString *error);
    qint64 maxSeq(QString *error);
    // Rows after seq; -1 when the file cannot be read.
    qint64 countAfter(qint64 seq, QString *error);

    bool syncRecord(LocalSyncRecord *record, QString *error);
    // Moves the shipped mark forward (never back: another program on the
    // desk may have shipped further) and notes the contact.
    bool noteShipped(qint64 upTo, const QDateTime &contact, QString *error);
    bool noteContactError(const QString &lastError, QString *error);

    // For the journal's readers: the underlying connection.
    QSqlDatabase database() const { return m_db; }

private:
    bool exec(const QString &sql, QString *error);
    bool createSchema(QString *error);
    bool migrate(int from, QString *error);
    void findPendingFills();
    bool olderTableIsOurs(int version);
    QString m_path;
    Mode m_mode;
    int m_busyTimeoutMs;
    QString m_connection;
    QSqlDatabase m_db;
    bool m_open = false;
    int m_version = 0;
    bool m_noJournalYet = false;
    std::vector<const UpgradeFill *> m_pendingFills;
};

// Builds an entry from a query positioned on a row of the journal table
// with the columns in JournalColumns() order.
JournalEntry EntryFromQuery(const QSqlQuery &q, int first = 0);
// The journal table's columns in a fixed order, for readers' SELECTs (a file
// of the current schema; JournalStore::columns() for any file).
const char *JournalColumns();

}  // namespace carddesk
