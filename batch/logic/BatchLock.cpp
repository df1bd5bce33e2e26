/*
 * Keeps two processes from working on one batch of a journal at once, by an flock on a small file
 * beside the journal. The lock is the flock, not the file's existence: the text inside only tells
 * others who holds it. take() opens, checks, locks and then writes that text, and the descriptor
 * it keeps holds the lock until release() or the destructor closes it.
 */
#include "batch/logic/BatchLock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

BatchLock::~BatchLock()
{
    release();
}

// The batch name is hashed so that any name gives a valid file name of fixed length: 24 hex
// digits, 96 bits of the digest.
QString BatchLock::LockPath(const QString &journalPath, const QString &batch)
{
    const QFileInfo journal(journalPath);
    const QByteArray digest = QCryptographicHash::hash(batch.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return journal.absolutePath() + QStringLiteral("/.%1.batch-%2.lock").arg(journal.fileName(), QLatin1String(digest));
}

// Meant for people to read in a message.
QString LockHolderText(const QString &operatorName, const QString &desk)
{
    return QStringLiteral("%1 on %2, process %3, since %4")
        .arg(operatorName, desk)
        .arg(::getpid())
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm")));
}

// On false, heldBy is filled when somebody else has the lock, and error when anything else went
// wrong.
bool BatchLock::take(const QString &journalPath, const QString &batch, const QString &holder, QString *heldBy,
                     QString *error)
{
    // An flock belongs to the open file, so a descriptor still held here would block a new one on
    // the same batch.
    release();
    const QString path = LockPath(journalPath, batch);
    const QByteArray name = QFile::encodeName(path);
    // The account's own journal folder is made with its first row; a batch
    // planned before any row comes first.
    const QString folderPath = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folderPath) && !QDir().mkpath(folderPath)) {
        if (error)
            *error = QStringLiteral("the folder %1 for the batch's lock cannot be made").arg(folderPath);
        return false;
    }
    struct stat folder {};
    // A setgid folder is taken as one shared by a group, whose other members must be able to open
    // the lock file too.
    const bool shared = ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
                        (folder.st_mode & S_ISGID);
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock;
    // O_NONBLOCK keeps the open from hanging on a pipe.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          shared ? 0660 : 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("the batch's lock %1 cannot be made: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("the batch's lock %1 is not a regular file").arg(path);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because later calls may change errno.
        const int e = errno;
        if (e == EWOULDBLOCK) {
            char buf[512];
            // The file can be empty if the holder has locked it but not yet written its name.
            const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
            if (heldBy)
                *heldBy = n > 0 ? QString::fromUtf8(buf, n).trimmed() : QStringLiteral("another window");
        } else if (error) {
            *error = QStringLiteral("the batch's lock %1 cannot be taken: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(e)));
        }
        ::close(fd);
        return false;
    }
    const QByteArray text = holder.toUtf8() + '\n';
    // Emptied first, or a shorter text would leave the end of the previous holder's behind.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size()) {
        // The lock holds all the same; only the name of its holder is missing.
    }
    m_fd = fd;
    return true;
}

// Closing gives up the flock; the file stays, and its old text does not mean the batch is held.
// May be called when nothing is held.
void BatchLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace carddesk
