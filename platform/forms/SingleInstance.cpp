#include "platform/forms/SingleInstance.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

static QString runtimeDir()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) {
        struct stat st {};
        if (::stat(xdg.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            return QString::fromLocal8Bit(xdg);
    }
    const QByteArray own = "/tmp/carddesk-" + QByteArray::number(::getuid());
    ::mkdir(own.constData(), 0700);
    struct stat st {};
    // Someone else's folder, a link or a folder others may write into is not ours.
    if (::lstat(own.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return QString::fromLocal8Bit(own);
}

SingleInstance::SingleInstance(const QString &programName)
{
    const QString dir = runtimeDir();
    if (dir.isEmpty())
        return;
    m_path = dir + QStringLiteral("/carddesk-") + programName + QStringLiteral(".lock");
    const QByteArray path = m_path.toLocal8Bit();
    // Non-blocking, and only a regular file is kept: a FIFO planted under
    // the name must not hold the program before its window ever shows.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (m_fd < 0)
        return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        m_first = false;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

}  // namespace carddesk
