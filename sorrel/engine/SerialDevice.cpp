#include "sorrel/engine/SerialDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace carddesk {

namespace {

using Clock = std::chrono::steady_clock;

// Modem-line and similar ioctls on a device that has no such lines (a pty)
// fail with one of these; that is "not supported", not a failure.
bool isNotSupported(int e)
{
    return e == ENOTTY || e == EINVAL;
}

int msLeft(Clock::time_point deadline)
{
    // Rounds up, because poll counts whole milliseconds: with 0.4 ms left, rounding down would
    // give 0 and end the wait early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// Waits for fd to be ready for events until deadline. 1 ready, 0 time-out,
// -1 with errno set (EIO for a hang-up).
int waitReady(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n < 0) {
            // A signal is no time-out; the next round works out the remaining time afresh from the
            // deadline.
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        // Tested before the error flags, so bytes that arrived ahead of a hang-up can still be
        // read.
        if (p.revents & events)
            return 1;
        // poll reports POLLHUP, POLLERR and POLLNVAL unasked and leaves errno alone when it does,
        // so the reason is set here.
        errno = (p.revents & POLLNVAL) ? EBADF : EIO;
        return -1;
    }
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string &path, serial::OpenOutcome *outcome)
{
    serial::OpenOutcome o = serial::OpenExclusive(path, serial::DeviceRole::Encoder);
    const int fd = o.fd;
    const int error = serial::ErrnoForFault(o);
    std::string lockFile = o.lockFile;
    if (outcome)
        *outcome = std::move(o);
    if (fd < 0) {
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<SerialDevice>(new SerialDevice(path, fd, std::move(lockFile)));
}

SerialDevice::SerialDevice(std::string path, int fd, std::string lockFile)
    : m_path(std::move(path)), m_fd(fd), m_lockFile(std::move(lockFile))
{}

SerialDevice::~SerialDevice()
{
    serial::CloseExclusive(m_fd, m_lockFile);
}

bool SerialDevice::setTimeouts(const CommTimeouts &t)
{
    if (t.readInterval < 0 || t.readTotalMultiplier < 0 || t.readTotalConstant < 0 || t.writeTotalMultiplier < 0 ||
        t.writeTotalConstant < 0) {
        errno = EINVAL;
        return false;
    }
    // Reached only with no negative value, so a rejected set leaves the earlier time-outs in
    // force.
    m_timeouts = t;
    return true;
}

bool SerialDevice::setEventMask(std::uint32_t mask)
{
    m_eventMask = mask;
    return true;
}

bool SerialDevice::getEventMask(std::uint32_t &mask) const
{
    mask = m_eventMask;
    return true;
}

bool SerialDevice::getState(LineState &state) const
{
    if (::tcgetattr(m_fd, &state.attrs) < 0)
        return false;
    state.eventChar = m_eventChar;
    state.rtsOn = m_rtsOn;
    int lines = 0;
    // The driver's RTS state wins where it can be read; a pty keeps the remembered wish filled in
    // above.
    if (::ioctl(m_fd, TIOCMGET, &lines) == 0)
        state.rtsOn = (lines & TIOCM_RTS) != 0;
    else if (!isNotSupported(errno))
        return false;
    return true;
}

bool SerialDevice::setState(const LineState &state)
{
    if (::tcsetattr(m_fd, TCSANOW, &state.attrs) < 0)
        return false;
    int rts = TIOCM_RTS;
    // TIOCMBIS and TIOCMBIC touch only the RTS bit, leaving the other modem lines as they are.
    if (::ioctl(m_fd, state.rtsOn ? TIOCMBIS : TIOCMBIC, &rts) < 0 && !isNotSupported(errno))
        return false;
    // Remembered only once both steps have passed, so getState does not report a wish that failed.
    m_eventChar = state.eventChar;
    m_rtsOn = state.rtsOn;
    return true;
}

bool SerialDevice::purge()
{
    return ::tcflush(m_fd, TCIOFLUSH) == 0;
}

bool SerialDevice::bytesWaiting(int &count) const
{
    count = 0;
    return ::ioctl(m_fd, FIONREAD, &count) == 0;
}

bool SerialDevice::readByte(std::uint8_t &byte, bool &got, bool *failedWaiting, bool wait)
{
    got = false;
    if (failedWaiting)
        *failedWaiting = false;
    // One byte counts the multiplier once: 1000 + 1000 gives 2000 ms. Without wait the deadline is
    // now, and the poll below returns at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             wait ? m_timeouts.readTotalConstant + m_timeouts.readTotalMultiplier : 0);
    // Once the read has had to wait, a failure belongs to the wait: the read
    // was under way and its completion failed (the device went meanwhile).
    bool waited = false;
    const auto failed = [&] {
        if (failedWaiting)
            *failedWaiting = waited;
        return false;
    };
    for (;;) {
        const ssize_t n = ::read(m_fd, &byte, 1);
        if (n == 1) {
            got = true;
            return true;
        }
        if (n == 0) {
            // A hung-up terminal reads 0 forever; a live one with VMIN = 0
            // also reads 0 when empty, so ask which it is.
            pollfd p{m_fd, 0, 0};
            if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                errno = EIO;
                return failed();
            }
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN) {
            return failed();
        }
        waited = true;
        const int r = waitReady(m_fd, POLLIN, deadline);
        if (r < 0)
            return failed();
        if (r == 0)
            return true;
    }
}

bool SerialDevice::write(const std::uint8_t *data, int count, int &written)
{
    written = 0;
    // With both values at 1000, 10 bytes get 1000 + 10 * 1000 = 11000 ms for the whole buffer. The
    // product is widened first so that it cannot overflow int.
    const auto deadline = Clock::now() +
                          std::chrono::milliseconds(m_timeouts.writeTotalConstant +
                                                    static_cast<long long>(m_timeouts.writeTotalMultiplier) * count);
    while (written < count) {
        const ssize_t n = ::write(m_fd, data + written, static_cast<std::size_t>(count - written));
        if (n > 0) {
            // The driver may take only part of the buffer; the next round continues after it under
            // the same deadline.
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        const int r = waitReady(m_fd, POLLOUT, deadline);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
    }
    return true;
}

Waitable SerialDevice::eventWaitable() const
{
    // Without EV_RXCHAR the descriptor is still handed over, but waiting input is not asked for.
    return Waitable{m_fd, (m_eventMask & EV_RXCHAR) != 0};
}

}  // namespace carddesk
