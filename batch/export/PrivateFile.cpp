/*
 * Writes the bytes to a temporary file in the target's own directory, because rename works only
 * within one file system, and moves it over the target once all of it is on disk.
 */
#include "batch/export/PrivateFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

bool WritePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // Builds its text from errno, so errno must still hold the cause when this is called.
    auto fail = [&](const QString &what) {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    const QFileInfo info(path);
    if (info.exists() && info.isDir()) {
        errno = EISDIR;
        return fail(path);
    }
    QByteArray temp = QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    // mkstemp makes the file 0600 itself, before anything is in it.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return fail(info.absolutePath());
    }
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, std::size_t(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    // close and unlink may change errno, so the first cause is kept for the message.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        const int why = ok ? errno : savedErrno;
        ::unlink(temp.constData());
        errno = why;
        return fail(path);
    }
    return true;
}

}  // namespace carddesk
