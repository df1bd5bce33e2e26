/*
 * Creates a raw pseudo-terminal pair and moves bytes at its master end. The constructor makes the
 * master non-blocking, and the read and write methods rely on this: they try first and wait with
 * poll only when the kernel reports EAGAIN. Callers check ok() after construction, since a failed
 * openpty leaves both descriptors at -1.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace carddesk {

PseudoTerminal::PseudoTerminal(bool keepSlave)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) < 0)
        return;
    // Raw mode belongs to the terminal, not to this descriptor, so it remains when the slave is
    // closed below.
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slavePath = name;
    if (keepSlave)
        m_slave = slave;
    else
        ::close(slave);
}

PseudoTerminal::~PseudoTerminal()
{
    closeMaster();
}

bool PseudoTerminal::writeMaster(const std::vector<std::uint8_t> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            // The one-second limit applies to each wait, not to the whole write. On false, part of
            // the bytes may already be written.
            if (::poll(&p, 1, 1000) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> PseudoTerminal::readMaster(std::size_t count, std::chrono::milliseconds within)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + within;
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
        std::uint8_t buf[256];
        const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - got.size()));
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An error other than EAGAIN ends the read before the deadline, such as EIO on Linux when
        // nobody has the slave open.
        if (n < 0 && errno != EAGAIN)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // poll takes a negative timeout as no limit, so a passed deadline must stop here.
        if (left <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return got;
}

std::vector<std::uint8_t> PseudoTerminal::drainMaster()
{
    std::vector<std::uint8_t> got;
    std::uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    return got;
}

int PseudoTerminal::slaveInputQueue() const
{
    int n = 0;
    if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &n) < 0)
        return -1;
    return n;
}

void PseudoTerminal::closeMaster()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // Reset so that a second call, or the destructor after closeMaster, closes nothing twice.
    m_slave = -1;
    m_master = -1;
}

}  // namespace carddesk
