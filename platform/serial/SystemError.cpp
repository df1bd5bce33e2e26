/*
 * Helpers for code that opens serial lines: they work out a lock file path, word and classify
 * errno values, and read small files without blocking. Each function stands alone and keeps no
 * state between calls, so they can be used in any order.
 */
#include "platform/serial/SystemError.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

std::string SerialLockFilePath(const std::string &devicePath)
{
    QString name = QString::fromLocal8Bit(devicePath.c_str());
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    // "/dev/pts/5" has become "pts/5" by now and turns into "pts_5", so the lock file lies
    // directly in the folder as "/LCK..pts_5".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString fileName = QLatin1String("/LCK..") + name;

    const QString folders[] = {
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        const QString candidate = folder + fileName;
        // A folder that cannot be written still counts when the lock file is already there, so an
        // existing lock is found. With several usable folders the earlier one wins.
        if (info.isReadable() && (QFile::exists(candidate) || info.isWritable()))
            return candidate.toLocal8Bit().toStdString();
    }
    return {};
}

std::string SystemErrorText(int errorNumber)
{
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char *text = ::strerror_r(errorNumber, buf, sizeof buf);
    return text ? text : "Unknown error";
}

bool IsDeviceLostError(int e)
{
    // Other errors, such as EAGAIN, give false.
    return e == EIO || e == ENXIO || e == ENODEV || e == EBADF;
}

std::string ReadSmallFile(const std::string &path, int *error)
{
    if (error)
        *error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return {};
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[256];
        ssize_t n;
        // An interrupted read is tried again; end of file or another error ends the loop, and what
        // was read so far is returned.
        while (text.size() < 4096 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace carddesk
