/*
 * Opens a raw pseudo-terminal pair and moves bytes through its non-blocking master. Reads and
 * writes alternate event processing with polls of at most 5 ms, so a window on the same thread can
 * serve the slave meanwhile. A descriptor of -1 means closed or never opened, and both loops stop
 * on it.
 */
#include "Pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace finchtest {

Pty::Pty()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
}

Pty::~Pty()
{
    hangUp();
    if (m_slave >= 0)
        ::close(m_slave);
}

void Pty::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Lets the destructor repeat this after an explicit hang-up without closing a reused
    // descriptor.
    m_master = -1;
}

QByteArray Pty::read(qsizetype n, int timeoutMs)
{
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < n && !deadline.hasExpired() && m_master >= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            // Bytes beyond n stay queued for the next call: with n 7 and 3 held, at most 4 are
            // taken.
            const ssize_t r = ::read(m_master, buf, static_cast<size_t>(std::min<qsizetype>(n - got.size(), sizeof buf)));
            if (r > 0)
                got.append(buf, r);
        }
    }
    return got;
}

bool Pty::write(const QByteArray &bytes, int timeoutMs)
{
    qsizetype done = 0;
    const QDeadlineTimer deadline(timeoutMs);
    while (done < bytes.size() && m_master >= 0) {
        const ssize_t w = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (w > 0) {
            done += w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Tested only when a write moved nothing, so steady progress may outlast timeoutMs.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
    return done == bytes.size();
}

}  // namespace finchtest
