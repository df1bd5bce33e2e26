#include "testsupport/PtyPair.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace carddesk::testing {

using PtyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kWriteRoomWithin{5000};

int MsLeft(PtyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - PtyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtyPair::PtyPair(Slave slave)
{
    int master = -1;
    int slaveFd = -1;
    char name[256] = {};
    if (::openpty(&master, &slaveFd, name, nullptr, nullptr) != 0)
        return;
    m_master.reset(master);
    UniqueFd slaveOwner(slaveFd);
    termios t{};
    if (::tcgetattr(slaveFd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slaveFd, TCSANOW, &t);
    }
    // Programs a test starts must not inherit the device's side of the line.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
    m_slavePath = name;
    if (slave == Slave::Keep)
        m_slave = std::move(slaveOwner);
}

void PtyPair::mapTo(int comPort, SavedEnvironment &environment) const
{
    environment.set(("CARDDESK_COM" + std::to_string(comPort)).c_str(), m_slavePath);
}

bool PtyPair::waitFor(short events, milliseconds within, Events loop) const
{
    if (loop == Events::Run) {
        // Short polls, so that what the event loop has to send or read moves.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        within = std::min(within, milliseconds(10));
    }
    pollfd p{m_master.get(), events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(within.count()));
    if (n > 0 && !(p.revents & events)) {
        // No slave descriptor is open (the program has not opened the line
        // yet, or let it go): the master reports a hang-up at once, which is
        // no end of the line. Look again shortly rather than spin.
        ::poll(nullptr, 0, static_cast<int>(std::min(within, milliseconds(20)).count()));
        return false;
    }
    return n > 0;
}

bool PtyPair::writeMaster(const std::vector<std::uint8_t> &bytes, Events events)
{
    return writeMaster(QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                       events);
}

bool PtyPair::writeMaster(const QByteArray &bytes, Events events)
{
    auto deadline = PtyClock::now() + kWriteRoomWithin;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            deadline = PtyClock::now() + kWriteRoomWithin;  // bounded per wait for room, not per whole write
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (!(n < 0 && errno == EAGAIN))
            return false;
        const int left = MsLeft(deadline);
        if (left == 0)
            return false;
        waitFor(POLLOUT, milliseconds(left), events);
    }
    return true;
}

std::vector<std::uint8_t> PtyPair::readMaster(std::size_t count, milliseconds within, Events events)
{
    const auto deadline = PtyClock::now() + within;
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(m_master.get(), buf, std::min(sizeof buf, count - got.size()));
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EIO: nobody holds the slave at the moment; the line is not gone.
        if (n < 0 && errno != EAGAIN && errno != EIO)
            break;
        const int left = MsLeft(deadline);
        if (left == 0)
            break;
        waitFor(POLLIN, milliseconds(left), events);
    }
    return got;
}

QByteArray PtyPair::readMasterBytes(qsizetype count, milliseconds within, Events events)
{
    const std::vector<std::uint8_t> got = readMaster(static_cast<std::size_t>(std::max<qsizetype>(count, 0)), within,
                                                     events);
    return QByteArray(reinterpret_cast<const char *>(got.data()), static_cast<qsizetype>(got.size()));
}

std::vector<std::uint8_t> PtyPair::drainMaster()
{
    std::vector<std::uint8_t> got;
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master.get(), buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    return got;
}

int PtyPair::slaveInputQueue() const
{
    int n = 0;
    if (!m_slave || ::ioctl(m_slave.get(), FIONREAD, &n) < 0)
        return -1;
    return n;
}

void PtyPair::closeMaster()
{
    // A kept slave descriptor stays until the pair goes: while it is open the
    // kernel gives the line's number to no other pty, so code that watches
    // for the lost device cannot find a stranger's line under its name.
    m_master.reset();
}

}  // namespace carddesk::testing
