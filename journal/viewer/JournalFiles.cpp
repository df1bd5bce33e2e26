/*
 * Copies a live journal into a new file, and adds the rows of a CSV to a journal. The copy is
 * built under a temporary name beside the target with SQLite's backup calls, made a single file,
 * counted, synced and only then linked to its real name, so a failure before that leaves just
 * temporary files to remove. The import parses the whole CSV before it touches the journal, then
 * inserts in one call and takes the number added from the connection's change counter.
 */
#include "journal/viewer/JournalFiles.h"

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

QString SystemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Qt wraps the driver's handle in a QVariant; the type name is checked before the cast, since
// another driver's handle is no sqlite3 pointer. Null then.
sqlite3 *HandleOf(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    if (v.isValid() && std::strcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}

// Every page in one step, under one read transaction: a copy in steps
// starts over whenever another program commits between two of them, which
// on a busy desk could be for ever. A WAL reader holds up no writer.
constexpr int kPagesPerStep = -1;

// The files a copy in progress leaves beside its temporary name.
void RemoveCopy(const QByteArray &temporary)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        ::unlink((temporary + suffix).constData());
}

}  // namespace

bool BackupJournal(const QString &journalPath, const QString &to, const QueryStop *stop, qint64 *rows, QString *error)
{
    QString scratch;
    if (!error)
        error = &scratch;
    if (rows)
        *rows = 0;
    const QByteArray target = QFile::encodeName(to);
    struct stat st {};
    // lstat, so that a symbolic link counts as there even when it points nowhere. This spares the
    // work of a copy; link() below settles the matter.
    if (::lstat(target.constData(), &st) == 0) {
        *error =
            QStringLiteral("%1 is there already; a copy never replaces a file (name another, or remove it)").arg(to);
        return false;
    }
    JournalStore store(journalPath, JournalStore::Mode::ReadOnly, 2000);
    QString why;
    if (!store.open(&why)) {
        *error = QStringLiteral("the journal %1 cannot be read: %2").arg(journalPath, why);
        return false;
    }
    sqlite3 *source = HandleOf(store.database());
    if (!source) {
        *error = QStringLiteral("the SQLite driver of Qt SQL gives no handle to copy from");
        return false;
    }

    // Made here, 0600, before SQLite opens it: SQLite would make it 0644
    // less the umask, and its companions take its mode.
    QByteArray temporary = target + ".XXXXXX";
    // mkstemp fills in the name in place. Staying in the target's own folder keeps both names on
    // one filesystem, which link() needs.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = QStringLiteral("%1 cannot be made: %2").arg(to, SystemWords(errno));
        return false;
    }
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    // Kept before close(), which may set errno anew.
    const int chmodError = errno;
    ::close(fd);
    if (!narrowed) {
        RemoveCopy(temporary);
        *error = QStringLiteral("%1 cannot be made: %2").arg(to, SystemWords(chmodError));
        return false;
    }
    sqlite3 *copy = nullptr;
    const int opened = sqlite3_open_v2(temporary.constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                                       nullptr);
    // Clears the pointer, so a fail() after the copy is closed calls sqlite3_close() on null,
    // which does nothing.
    auto closeCopy = [&] {
        sqlite3_close(copy);
        copy = nullptr;
    };
    // A reason taken from sqlite3_errmsg(copy) is already a QString of its own when this closes
    // the handle.
    auto fail = [&](const QString &reason) {
        closeCopy();
        RemoveCopy(temporary);
        *error = reason;
        return false;
    };
    if (opened != SQLITE_OK)
        return fail(QStringLiteral("%1 cannot be made: %2").arg(to, QString::fromUtf8(sqlite3_errmsg(copy))));
    sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup)
        return fail(QStringLiteral("the copy cannot start: %1").arg(QString::fromUtf8(sqlite3_errmsg(copy))));
    int rc = SQLITE_OK;
    while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Looked at before each step; a busy or locked step is tried again after 20 ms until it
        // gets through or a stop is requested.
        if (stop && stop->requested()) {
            // Finished first: sqlite3_close() refuses a connection with a backup still under way.
            sqlite3_backup_finish(backup);
            return fail(StoppedText());
        }
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(20);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        return fail(QStringLiteral("the copy failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(copy))));
    // One file that holds every row by itself, and a count of them to say.
    sqlite3_stmt *st2 = nullptr;
    // Stays -1 unless the count is read, since 0 is a good answer for an empty journal.
    qint64 count = -1;
    char *message = nullptr;
    // Pages copied from a WAL journal mark the copy as WAL too; this turns it back, so it needs no
    // -wal beside it.
    if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "?");
        sqlite3_free(message);
        return fail(QStringLiteral("the copy cannot be made one file: %1").arg(text));
    }
    if (sqlite3_prepare_v2(copy, "SELECT count(*) FROM journal", -1, &st2, nullptr) == SQLITE_OK &&
        sqlite3_step(st2) == SQLITE_ROW)
        count = sqlite3_column_int64(st2, 0);
    sqlite3_finalize(st2);
    if (count < 0)
        return fail(QStringLiteral("the copy cannot be read back: %1").arg(QString::fromUtf8(sqlite3_errmsg(copy))));
    closeCopy();
    // Synced before it takes the name, and the name never replaces a file
    // that appeared meanwhile.
    const int sync = ::open(temporary.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (sync < 0 || ::fsync(sync) != 0) {
        const int e = errno;
        if (sync >= 0)
            ::close(sync);
        return fail(QStringLiteral("the copy cannot be synced to disk: %1").arg(SystemWords(e)));
    }
    ::close(sync);
    // link() fails when the name exists, where rename() would replace it. Afterwards both names
    // stand for one file, so dropping the temporary one loses nothing.
    if (::link(temporary.constData(), target.constData()) != 0) {
        const int e = errno;
        return fail(e == EEXIST ? QStringLiteral("%1 appeared while the copy was made; it is left as it is").arg(to)
                                : QStringLiteral("%1 cannot be made: %2").arg(to, SystemWords(e)));
    }
    ::unlink(temporary.constData());
    // Syncs the folder so that the new name lasts through a power cut. The copy already stands, so
    // a failure here does not change the result.
    if (const int folder = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    if (rows)
        *rows = count;
    return true;
}

bool ImportJournalCsv(const QString &journalPath, const QString &csvFile, ImportReport *report, QString *error)
{
    QString scratch;
    if (!error)
        error = &scratch;
    *report = {};
    // A FIFO or a device under the name is never waited on.
    const QByteArray native = QFile::encodeName(csvFile);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(csvFile, SystemWords(errno));
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, not the name, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1 is not a regular file").arg(csvFile);
        return false;
    }
    QFile file;
    // Once this succeeds the QFile closes fd; until then each way out closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("%1 cannot be read: %2").arg(csvFile, file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    // readAll() returns what it got before an error, so a partial read would otherwise pass for
    // the whole file.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(csvFile, file.errorString());
        return false;
    }
    std::vector<JournalEntry> rows;
    QString why;
    if (!ReadJournalCsv(text, &rows, &why)) {
        *error = QStringLiteral("%1 is not a file of journal rows: %2; nothing was added").arg(csvFile, why);
        return false;
    }
    // Set before the journal is opened, so a failure there or in the insert still reports the rows
    // read, with added at 0.
    report->read = qint64(rows.size());

    if (!QDir().mkpath(QFileInfo(journalPath).absolutePath())) {
        *error = QStringLiteral("the journal's folder %1 cannot be made").arg(QFileInfo(journalPath).absolutePath());
        return false;
    }
    JournalStore store(journalPath, JournalStore::Mode::ReadWrite, 5000);
    if (!store.open(&why)) {
        *error = QStringLiteral("the journal %1 cannot be written: %2; nothing was added").arg(journalPath, why);
        return false;
    }
    // total_changes() counts this connection's rows alone, so rows the
    // programs add meanwhile are not taken for imported ones.
    auto changes = [&]() -> qint64 {
        QSqlQuery q(store.database());
        return q.exec(QStringLiteral("SELECT total_changes()")) && q.next() ? q.value(0).toLongLong() : -1;
    };
    const qint64 before = changes();
    if (!store.insert(rows, &why)) {
        *error = QStringLiteral("the journal %1 did not take the rows: %2; nothing was added").arg(journalPath, why);
        return false;
    }
    const qint64 after = changes();
    // With 100 rows read and 40 of them there already, a counter going from 3 to 63 gives 60
    // added. A count that could not be read gives 0.
    report->added = before >= 0 && after >= 0 ? after - before : 0;
    return true;
}

}  // namespace carddesk
