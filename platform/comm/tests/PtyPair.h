#pragma once
// A pseudo-terminal for the comm tests: the control opens the slave through
// CARDDESK_COMn, the test plays the device on the master.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace carddesk::testing {

class PtyPair {
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        termios tio {};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slavePath_ = name;
    }
    ~PtyPair()
    {
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && !slavePath_.empty(); }
    const std::string &slavePath() const { return slavePath_; }
    int master() const { return master_; }

    // Maps COMn to this pty for the code under test.
    void mapTo(int comPort) const
    {
        ::setenv(("CARDDESK_COM" + std::to_string(comPort)).c_str(), slavePath_.c_str(), 1);
    }

    // The device side goes away, as a USB encoder pulled from its socket.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    bool writeMaster(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(5000);
        while (done < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                pollFor(POLLOUT, 20);
        }
        return done == bytes.size();
    }

    // Reads from the master until `count` bytes came or the deadline passed,
    // letting the Qt event loop run so queued writes can leave.
    QByteArray readMaster(qsizetype count, int timeoutMs = 5000) const
    {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
            else
                pollFor(POLLIN, 10);
        }
        return out;
    }

    // Bytes the slave holds that nobody has read yet.
    int slaveWaiting() const
    {
        int n = 0;
        ::ioctl(slave_, FIONREAD, &n);
        return n;
    }

    // Writes to the master and returns once the control's port has taken
    // every byte off the slave, so its reading code has run for them. The
    // event loop is held back until the kernel shows all of them waiting,
    // which makes "no event came" a settled fact rather than a guess.
    bool deliver(const QByteArray &bytes) const
    {
        if (!writeMaster(bytes))
            return false;
        QDeadlineTimer deadline(5000);
        while (slaveWaiting() < bytes.size() && !deadline.hasExpired())
            ::usleep(200);
        while (slaveWaiting() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A queued event raised while reading runs now.
        QCoreApplication::processEvents();
        return !deadline.hasExpired();
    }

private:
    void pollFor(short events, int ms) const
    {
        pollfd p {master_, events, 0};
        ::poll(&p, 1, ms);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

inline QByteArray AllByteValues()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    return all;
}

inline void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "comm_tests";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

}  // namespace carddesk::testing
