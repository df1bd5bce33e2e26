/*
 * Checks the event, the wait and the serial device against a pseudo-terminal: the test plays the
 * far end on the master side while the device is opened on the slave path. Closing the master
 * stands for a device that goes away. The first tests open what they need themselves; those on
 * OpenDevice start from a port already configured with short time-outs. Bytes cross the pty in
 * their own time, so tests that count waiting input first wait for it to arrive.
 */
#include "sorrel/engine/ManualResetEvent.h"
#include "sorrel/engine/SerialDevice.h"
#include "sorrel/engine/WaitForAny.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/PtyPair.h"
#include "testsupport/Wait.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace carddesk;
using namespace std::chrono_literals;
using carddesk::testing::CoreApp;
using carddesk::testing::PtyPair;
using carddesk::testing::WaitUntil;

namespace {

TEST(ManualResetEvent, StaysSetUntilReset)
{
    ManualResetEvent e;
    ASSERT_TRUE(e.valid());
    EXPECT_FALSE(e.isSet());
    e.set();
    e.set();
    EXPECT_TRUE(e.isSet());
    EXPECT_TRUE(e.isSet());  // looking does not consume it
    // One reset undoes both sets: the event holds a state, not a count.
    e.reset();
    EXPECT_FALSE(e.isSet());
    e.reset();
    EXPECT_FALSE(e.isSet());
}

TEST(WaitForAny, LowestSignalledIndexWins)
{
    std::array<ManualResetEvent, 3> events;
    const std::array<Waitable, 3> objects{events[0].waitable(), events[1].waitable(), events[2].waitable()};
    // A time-out of 0 looks once and does not sleep.
    EXPECT_EQ(WaitForAny(objects, 0).index, kWaitTimeout);
    const struct {
        std::array<bool, 3> set;
        int expected;
    } cases[] = {{{false, false, true}, 2},
                 {{false, true, true}, 1},
                 {{true, true, true}, 0},
                 {{true, false, true}, 0}};
    for (const auto &c : cases) {
        // Events keep their state from the case before, so each is set or reset anew: going from
        // the third case to the fourth must clear event 1.
        for (std::size_t i = 0; i < 3; ++i)
            c.set[i] ? events[i].set() : events[i].reset();
        EXPECT_EQ(WaitForAny(objects).index, c.expected);
    }
}

TEST(WaitForAny, WakesFromAnotherThreadAndOnHangUp)
{
    ManualResetEvent stop;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto dev = SerialDevice::open(pty.slavePath());
    ASSERT_TRUE(dev) << SystemErrorText(errno);
    dev->setEventMask(EV_RXCHAR);
    const std::array<Waitable, 2> objects{stop.waitable(), dev->eventWaitable()};

    // The set may come before or after the wait begins; the event stays set, so neither order
    // loses the wake-up.
    std::thread t([&] { stop.set(); });
    EXPECT_EQ(WaitForAny(objects).index, 0);
    t.join();
    // Left set, the stop at index 0 would win every wait below.
    stop.reset();

    ASSERT_TRUE(pty.writeMaster({0x41}, carddesk::testing::PtyPair::Events::Wait));
    auto r = WaitForAny(objects, 5000);
    EXPECT_EQ(r.index, 1);
    EXPECT_FALSE(r.hangUp);

    // A port whose input is not monitored still reports that it went away.
    dev->setEventMask(0);
    // Taken anew, because the Waitable in objects is a copy made under the old mask. The 0x41 was
    // never read, so the time-out that follows also covers input that is waiting but not
    // monitored.
    const std::array<Waitable, 2> quiet{stop.waitable(), dev->eventWaitable()};
    EXPECT_EQ(WaitForAny(quiet, 0).index, kWaitTimeout);
    pty.closeMaster();
    r = WaitForAny(quiet, 5000);
    EXPECT_EQ(r.index, 1);
    EXPECT_TRUE(r.hangUp);
}

TEST(SerialDevice, RefusesWhatIsNoTerminal)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/plain").toStdString();
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    const struct {
        std::string path;
        int err;
    } cases[] = {{file, ENOTTY}, {(dir.path() + "/absent").toStdString(), ENOENT}, {"", ENOENT}};
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_FALSE(SerialDevice::open(c.path)) << c.path;
        // The reason must survive whatever open does on its way out, since errno is all the caller
        // gets beside the null result.
        EXPECT_EQ(errno, c.err) << c.path;
    }
    // The refused opens left no lock behind.
    PtyPair pty;
    EXPECT_TRUE(SerialDevice::open(pty.slavePath()));
}

TEST(SerialDevice, LockFileIsTheOneQtSerialPortTakes)
{
    // The folder is the first usable lock folder (on Debian /var/lock); the
    // interplay with Qt SerialPort below proves it is the same one.
    const struct {
        const char *device;
        const char *fileName;
    } cases[] = {{"/dev/pts/7", "/LCK..pts_7"},
                 {"/dev/ttyUSB0", "/LCK..ttyUSB0"},
                 {"/tmp/x/com1", "/LCK.._tmp_x_com1"}};
    // Below /dev the prefix is dropped and the remaining slashes become underscores, so /dev/pts/7
    // gives pts_7; elsewhere the whole path is used, so /tmp/x/com1 gives _tmp_x_com1.
    for (const auto &c : cases) {
        const std::string path = SerialLockFilePath(c.device);
        // Keeps the subtraction below from wrapping round, and demands a folder in front of the
        // name.
        ASSERT_GT(path.size(), std::strlen(c.fileName)) << c.device;
        EXPECT_EQ(path.substr(path.size() - std::strlen(c.fileName)), c.fileName) << c.device;
    }
}

// Either side of the suite refuses a port the other holds, root or not.
TEST(SerialDevice, ExclusiveAgainstQtSerialPortBothWays)
{
    CoreApp("serial_tests");
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    {
        QSerialPort held(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(held.open(QIODevice::ReadWrite)) << held.errorString().toStdString();
        errno = 0;
        EXPECT_FALSE(SerialDevice::open(pty.slavePath()));
        EXPECT_EQ(errno, EBUSY);
        held.close();
    }
    {
        auto dev = SerialDevice::open(pty.slavePath());
        ASSERT_TRUE(dev);
        QSerialPort other(QString::fromStdString(pty.slavePath()));
        EXPECT_FALSE(other.open(QIODevice::ReadWrite));
        errno = 0;
        // The holder is in this same process, and a second open is refused all the same.
        EXPECT_FALSE(SerialDevice::open(pty.slavePath()));
        EXPECT_EQ(errno, EBUSY);
    }
    // Released on close.
    QSerialPort after(QString::fromStdString(pty.slavePath()));
    EXPECT_TRUE(after.open(QIODevice::ReadWrite));
}

// A configured device on a fresh pty for each test. The pty is declared first, so the device is
// destroyed before it.
class OpenDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        dev = SerialDevice::open(pty.slavePath());
        ASSERT_TRUE(dev);
        LineState st;
        // The state is read, changed and written back, so fields not touched here keep what the
        // line had.
        ASSERT_TRUE(dev->getState(st)) << SystemErrorText(errno);
        ASSERT_TRUE(LineSettings{}.applyTo(st.attrs));
        st.rtsOn = true;  // a pty has no RTS line: not supported is no failure
        ASSERT_TRUE(dev->setState(st)) << SystemErrorText(errno);
        ASSERT_TRUE(dev->setTimeouts(CommTimeouts{50, 50, 50, 50, 50}));
    }
    PtyPair pty{PtyPair::Slave::Keep};
    std::unique_ptr<SerialDevice> dev;
};

TEST_F(OpenDevice, ReadsWritesAndCountsBytes)
{
    // Holds bytes that a terminal not in raw mode may alter: 0x0A could go out as 0x0D 0x0A and
    // make eight bytes of seven.
    const std::vector<std::uint8_t> frame{0x66, 0x99, 0x00, 0x0A, 0x0D, 0xFF, 0x11};
    int written = 0;
    ASSERT_TRUE(dev->write(frame.data(), static_cast<int>(frame.size()), written));
    EXPECT_EQ(written, 7);
    EXPECT_EQ(pty.readMaster(7, 5s, carddesk::testing::PtyPair::Events::Wait), frame);

    ASSERT_TRUE(pty.writeMaster({0x0A, 0x00, 0x13}, carddesk::testing::PtyPair::Events::Wait));
    int waiting = 0;
    ASSERT_TRUE(WaitUntil([&] { return dev->bytesWaiting(waiting) && waiting == 3; }));
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 3; ++i) {
        std::uint8_t b = 0;
        bool ok = false;
        // The result says whether the call worked, the flag whether a byte came; a time-out is
        // true with the flag false.
        ASSERT_TRUE(dev->readByte(b, ok));
        ASSERT_TRUE(ok);
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x0A, 0x00, 0x13}));

    // Nothing more: the read times out as success with no byte.
    std::uint8_t b = 0;
    // Starts true, so a read that leaves the flag alone is caught.
    bool ok = true;
    EXPECT_TRUE(dev->readByte(b, ok));
    EXPECT_FALSE(ok);
}

TEST_F(OpenDevice, PurgeDropsUnreadInput)
{
    ASSERT_TRUE(pty.writeMaster({1, 2, 3, 4}, carddesk::testing::PtyPair::Events::Wait));
    // Without this wait the purge could run on an empty queue and the bytes arrive after it.
    ASSERT_TRUE(WaitUntil([&] { return pty.slaveInputQueue() == 4; }));
    ASSERT_TRUE(dev->purge());
    // Starts at -1, so the 0 expected below must come from the call.
    int waiting = -1;
    ASSERT_TRUE(dev->bytesWaiting(waiting));
    EXPECT_EQ(waiting, 0);
}

TEST_F(OpenDevice, VanishedDeviceFailsInsteadOfReadingNothingForever)
{
    pty.closeMaster();
    std::uint8_t b = 0;
    bool got = false;
    errno = 0;
    // Success with no byte would look like a time-out, and a caller would go on reading a dead
    // port.
    EXPECT_FALSE(dev->readByte(b, got));
    EXPECT_TRUE(IsDeviceLostError(errno)) << SystemErrorText(errno);
    EXPECT_FALSE(got);
    int written = 0;
    const std::uint8_t one = 1;
    EXPECT_FALSE(dev->write(&one, 1, written));
    EXPECT_TRUE(IsDeviceLostError(errno)) << SystemErrorText(errno);
}

// A read that fails at once and a wait for a byte that ends in failure are
// two different faults to the operator; the device says which it was.
TEST_F(OpenDevice, FailedReadAndFailedWaitAreToldApart)
{
    // Long enough that the reader is still in its wait when the master is closed.
    ASSERT_TRUE(dev->setTimeouts(CommTimeouts{5000, 5000, 5000, 50, 50}));
    std::uint8_t b = 0;
    bool got = false;
    bool failedWaiting = false;
    bool ok = true;
    int error = 0;
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        ok = dev->readByte(b, got, &failedWaiting);
        // errno belongs to each thread, so it is saved here before the reader ends.
        error = errno;
    });
    // The device vanishes once the reader sits in its wait for a byte (the
    // kernel shows which call a thread is blocked in).
    const bool waiting = WaitUntil([&] {
        if (tid == 0)
            return false;
        // For a blocked thread this file begins with the number of its system call; for a running
        // one it holds a word, the number does not parse and the look is repeated.
        std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
        long call = -1;
        f >> call;
        return call == SYS_poll || call == SYS_ppoll;
    });
    pty.closeMaster();
    reader.join();
    // Checked only after the join: leaving the test earlier would destroy a joinable thread, which
    // ends the whole program.
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(got);
    EXPECT_TRUE(failedWaiting);
    EXPECT_TRUE(IsDeviceLostError(error)) << SystemErrorText(error);

    // Now the device is gone: the next read fails at once, not in a wait.
    failedWaiting = true;
    // The flag was raised beforehand, so readByte itself has to lower it.
    EXPECT_FALSE(dev->readByte(b, got, &failedWaiting));
    EXPECT_FALSE(failedWaiting);
    EXPECT_TRUE(IsDeviceLostError(errno)) << SystemErrorText(errno);
}

}  // namespace
