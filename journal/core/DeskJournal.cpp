#include "journal/core/DeskJournal.h"

#include "journal/core/JournalStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

QString SystemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool FolderHandsDownItsGroup(const QString &path)
{
    struct stat st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::stat(folder.constData(), &st) == 0 && (st.st_mode & S_ISGID) != 0;
}

// Rows read from the older journal per transaction on the desk's: small
// enough that another program's row waits for the lock a few milliseconds
// at most.
constexpr int kMergeBatch = 500;

}  // namespace

bool CreateJournalFile(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    const mode_t mode = FolderHandsDownItsGroup(path) ? 0660 : 0600;
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        // Another program of the desk made it first: its mode is ours.
        if (errno == EEXIST)
            return true;
        if (error)
            *error = SystemWords(errno);
        return false;
    }
    // The umask took bits from the mode the open asked for; the group's
    // write bit is the point of the desk's file.
    const bool ok = ::fchmod(fd, mode) == 0;
    const int why = errno;
    ::close(fd);
    if (!ok && error)
        *error = SystemWords(why);
    return ok;
}

bool NarrowOwnJournal(const QString &path, QString *error)
{
    if (FolderHandsDownItsGroup(path))
        return true;
    for (const QString &name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        const QByteArray native = QFile::encodeName(name);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) == 0)
            continue;
        if (::chmod(native.constData(), st.st_mode & 07700) != 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(name, SystemWords(errno));
            return false;
        }
    }
    return true;
}

JournalMerge::JournalMerge(QString from) : m_from(std::move(from)) {}

JournalMerge::~JournalMerge() = default;

bool JournalMerge::step(JournalStore &desk, bool *done, qint64 *rowsAdded, QString *error)
{
    QString scratch;
    if (!error)
        error = &scratch;
    *done = false;
    if (!desk.isOpen() && !desk.open(error))
        return false;
    QSqlDatabase db = desk.database();
    QSqlQuery q(db);
    auto sqlFailed = [&](const QSqlQuery &failed) {
        *error = failed.lastError().databaseText().trimmed();
        if (error->isEmpty())
            *error = failed.lastError().text().trimmed();
        return false;
    };
    if (!m_started) {
        const QString canonicalFrom = QFileInfo(m_from).canonicalFilePath();
        if (canonicalFrom.isEmpty() || canonicalFrom == QFileInfo(desk.path()).canonicalFilePath()) {
            *done = true;
            return true;
        }
        // The mark lives in the desk's file, so it goes wherever that file
        // goes: a desk journal made afresh takes the account's rows again.
        // It names the account as well as the file, since two accounts may
        // point their data folder at the same path.
        if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS merged_journals ("
                                   " source TEXT PRIMARY KEY, last_seq INTEGER NOT NULL, at TEXT NOT NULL)")))
            return sqlFailed(q);
        m_source = QStringLiteral("%1:%2").arg(::geteuid()).arg(canonicalFrom);
        q.prepare(QStringLiteral("SELECT last_seq FROM merged_journals WHERE source = ?"));
        q.addBindValue(m_source);
        if (!q.exec())
            return sqlFailed(q);
        m_mark = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        m_own = std::make_unique<JournalStore>(m_from, JournalStore::Mode::ReadOnly, 2000);
        QString ownError;
        if (!m_own->open(&ownError)) {
            m_own.reset();
            *error = QStringLiteral("%1: %2").arg(m_from, ownError);
            return false;
        }
        m_started = true;
    }
    std::vector<StoredEntry> rows;
    QString ownError;
    if (!m_own->rowsAfter(m_mark, kMergeBatch, &rows, &ownError)) {
        *error = QStringLiteral("%1: %2").arg(m_from, ownError);
        return false;
    }
    if (rows.empty()) {
        // Read to the end: the older file is let go at once.
        m_own.reset();
        *done = true;
        return true;
    }
    std::vector<JournalEntry> entries;
    entries.reserve(rows.size());
    for (StoredEntry &r : rows)
        entries.push_back(std::move(r.entry));
    // total_changes() counts this connection's rows alone, so rows other
    // programs add meanwhile are not taken for merged ones.
    qint64 before = 0;
    if (q.exec(QStringLiteral("SELECT total_changes()")) && q.next())
        before = q.value(0).toLongLong();
    q.finish();
    if (!desk.insert(entries, error))
        return false;
    if (rowsAdded && q.exec(QStringLiteral("SELECT total_changes()")) && q.next())
        *rowsAdded += q.value(0).toLongLong() - before;
    q.finish();
    // After the rows committed: a stop between the two only means the next
    // start reads this batch again, and adds none of it twice.
    const qint64 mark = rows.back().seq;
    q.prepare(QStringLiteral("INSERT INTO merged_journals (source, last_seq, at) VALUES (?, ?, ?)"
                             " ON CONFLICT (source) DO UPDATE SET last_seq = excluded.last_seq, at = excluded.at"));
    q.addBindValue(m_source);
    q.addBindValue(mark);
    q.addBindValue(JournalTimeText(QDateTime::currentDateTimeUtc()));
    if (!q.exec())
        return sqlFailed(q);
    q.finish();
    m_mark = mark;
    return true;
}

bool MergeJournal(const QString &from, const QString &into, const std::function<bool()> &stop, qint64 *rowsAdded,
                  QString *error)
{
    if (rowsAdded)
        *rowsAdded = 0;
    const QString canonicalFrom = QFileInfo(from).canonicalFilePath();
    if (canonicalFrom.isEmpty() || canonicalFrom == QFileInfo(into).canonicalFilePath())
        return true;
    JournalStore desk(into, JournalStore::Mode::ReadWrite, 2000);
    if (!desk.open(error))
        return false;
    JournalMerge merge(from);
    for (;;) {
        if (stop && stop())
            return true;
        bool done = false;
        if (!merge.step(desk, &done, rowsAdded, error))
            return false;
        if (done)
            return true;
    }
}

}  // namespace carddesk
