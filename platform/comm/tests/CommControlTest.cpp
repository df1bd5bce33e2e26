#include "platform/comm/CommControl.h"
#include "platform/serial/SystemError.h"
#include "platform/serial/tests/FakeSysfs.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/HeldPort.h"
#include "testsupport/LoopWakeups.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace carddesk;
using carddesk::testing::HeldPort;
using carddesk::testing::PtyPair;
using carddesk::testing::WakeupsOver;
using namespace std::chrono_literals;

namespace {

QByteArray AllByteValues()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    return all;
}

void EnsureCoreApplication()
{
    carddesk::testing::CoreApp("comm_tests");
}

// Writes to the master and returns once the control's port has taken every
// byte off the slave, so its reading code has run for them. The event loop
// is held back until the kernel shows all of them waiting, which makes "no
// event came" a settled fact rather than a guess.
bool Deliver(PtyPair &pty, const QByteArray &bytes)
{
    if (!pty.writeMaster(bytes, carddesk::testing::PtyPair::Events::Wait))
        return false;
    QDeadlineTimer deadline(5000);
    while (pty.slaveInputQueue() < bytes.size() && !deadline.hasExpired())
        ::usleep(200);
    while (pty.slaveInputQueue() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A queued event raised while reading runs now.
    QCoreApplication::processEvents();
    return !deadline.hasExpired();
}

}  // namespace

namespace {

constexpr int kPort = 3;

// Every OnComm seen, with what Input held when the handler read it (the
// handler reads only when told to).
struct EventLog {
    std::vector<int> codes;
    std::vector<QByteArray> inputs;
    bool readOnReceive = false;

    void attach(CommControl &comm)
    {
        QObject::connect(&comm, &CommControl::OnComm, &comm, [this, &comm] {
            codes.push_back(comm.CommEvent());
            if (readOnReceive && comm.CommEvent() == comEvReceive)
                inputs.push_back(comm.InputBytes());
        });
    }
    int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

class CommControlPty : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        pty.mapTo(kPort, env);
        ASSERT_TRUE(comm.setCommPort(kPort));
        log.attach(comm);
    }

    void open()
    {
        ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastErrorText().toStdString();
        ASSERT_TRUE(comm.PortOpen());
    }

    carddesk::testing::SavedEnvironment env{"CARDDESK_COM3"};
    PtyPair pty{PtyPair::Slave::Keep};  // the slave kept: it shows what the control has not read
    CommControl comm;
    EventLog log;
};

TEST_F(CommControlPty, StartsWithTheDesignedConfiguration)
{
    EXPECT_EQ(comm.Settings(), "9600,n,8,1");
    EXPECT_EQ(comm.InBufferSize(), 1024);
    EXPECT_EQ(comm.OutBufferSize(), 512);
    EXPECT_EQ(comm.ParityReplace(), "?");
    EXPECT_EQ(comm.devicePath(), QString::fromStdString(pty.slavePath()));
    EXPECT_FALSE(comm.PortOpen());
}

TEST_F(CommControlPty, OpensClosesAndReopens)
{
    for (int round = 0; round < 3; ++round) {
        open();
        ASSERT_TRUE(comm.setOutput(QByteArray("\x66\x99", 2)));
        EXPECT_EQ(pty.readMasterBytes(2), QByteArray("\x66\x99", 2));
        EXPECT_TRUE(comm.setPortOpen(false));
        EXPECT_FALSE(comm.PortOpen());
    }
}

TEST_F(CommControlPty, OutputReachesTheLineWithinTheCall)
{
    open();
    const QByteArray frame("\x66\x99\x00\x00\xbc\x61\x4e", 7);
    ASSERT_TRUE(comm.setOutput(frame));
    // Read without ever turning the event loop: the bytes must already be
    // with the driver, not waiting for a later loop turn.
    QByteArray got;
    const QDeadlineTimer deadline(5000);
    while (got.size() < frame.size() && !deadline.hasExpired()) {
        char buf[16];
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n > 0)
            got.append(buf, n);
        else
            ::usleep(1000);
    }
    EXPECT_EQ(got, frame);
}

TEST_F(CommControlPty, SecondControlOnTheSamePortIsRefusedUntilTheFirstCloses)
{
    open();
    CommControl other;
    ASSERT_TRUE(other.setCommPort(kPort));
    EXPECT_FALSE(other.setPortOpen(true));
    EXPECT_FALSE(other.PortOpen());
    EXPECT_EQ(other.lastError(), CommError::PortUnavailable);
    // Which port, and who holds it: this very process, by its lock file.
    const QString told = other.lastErrorText();
    EXPECT_TRUE(told.startsWith(QStringLiteral("COM%1 (%2) is in use by another program: ")
                                    .arg(kPort)
                                    .arg(QString::fromStdString(pty.slavePath()))))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("process %1").arg(::getpid()))) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromStdString(SerialLockFilePath(pty.slavePath())))) << told.toStdString();
    // The holder is untouched by the refused attempt.
    ASSERT_TRUE(comm.setOutput(QByteArray("A")));
    EXPECT_EQ(pty.readMasterBytes(1), "A");

    comm.setPortOpen(false);
    EXPECT_TRUE(other.setPortOpen(true)) << other.lastErrorText().toStdString();
    EXPECT_TRUE(other.PortOpen());
}

TEST_F(CommControlPty, PortHeldByTheSerialEngineIsRefused)
{
    // The writer dialog's engine opens ports its own way; the two must keep
    // each other out whichever comes first.
    HeldPort held(pty.slavePath());
    ASSERT_TRUE(held);
    EXPECT_FALSE(comm.setPortOpen(true));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.lastErrorText().contains("is in use by another program: ")) << comm.lastErrorText().toStdString();
    held.reset();

    open();
    EXPECT_FALSE(HeldPort(pty.slavePath()));
}

TEST_F(CommControlPty, CommPortCannotChangeWhileOpen)
{
    open();
    EXPECT_FALSE(comm.setCommPort(4));
    EXPECT_EQ(comm.lastError(), CommError::PortAlreadyOpen);
    EXPECT_EQ(comm.CommPort(), kPort);
    EXPECT_TRUE(comm.PortOpen());
    comm.setPortOpen(false);
    EXPECT_TRUE(comm.setCommPort(4));
    EXPECT_EQ(comm.CommPort(), 4);
}

// Every program's encoder line comes from the one set-up, whatever the
// control held before; every message names the port the one way.
TEST(CommControl, EncoderLineAndPortLabel)
{
    EnsureCoreApplication();
    carddesk::testing::SavedEnvironment saved({"CARDDESK_COM4"});
    saved.set("CARDDESK_COM4", "/dev/serial/by-id/usb-encoder-if00");
    CommControl comm;
    ASSERT_TRUE(comm.setCommPort(4));
    ASSERT_TRUE(comm.setSettings("4800,e,7,2"));
    ASSERT_TRUE(comm.setInBufferSize(16));
    ASSERT_TRUE(comm.setOutBufferSize(16));
    ASSERT_TRUE(comm.setSThreshold(3));
    ASSERT_TRUE(comm.setParityReplace(QString()));
    ASSERT_TRUE(comm.setUpEncoderLine(2));
    EXPECT_EQ(comm.Settings(), "9600,n,8,1");
    EXPECT_EQ(comm.InBufferSize(), 1024);
    EXPECT_EQ(comm.OutBufferSize(), 512);
    EXPECT_EQ(comm.SThreshold(), 0);
    EXPECT_EQ(comm.RThreshold(), 2);
    EXPECT_EQ(comm.ParityReplace(), "?");
    EXPECT_EQ(comm.CommPort(), 4) << "the port number is the caller's";
    EXPECT_EQ(comm.portLabel(), "COM4 (/dev/serial/by-id/usb-encoder-if00)");

    EXPECT_FALSE(comm.setUpEncoderLine(-1));
    EXPECT_EQ(comm.lastError(), CommError::InvalidProperty);
}

TEST(CommControl, PropertyRanges)
{
    EnsureCoreApplication();
    CommControl comm;
    struct Case {
        bool (CommControl::*set)(int);
        int (CommControl::*get)() const;
        int value;
        bool accepted;
    };
    const Case cases[] = {
        {&CommControl::setCommPort, &CommControl::CommPort, 0, false},
        {&CommControl::setCommPort, &CommControl::CommPort, 10, false},
        {&CommControl::setCommPort, &CommControl::CommPort, 9, true},
        {&CommControl::setCommPort, &CommControl::CommPort, 1, true},
        {&CommControl::setInBufferSize, &CommControl::InBufferSize, 0, false},
        {&CommControl::setInBufferSize, &CommControl::InBufferSize, 32768, false},
        {&CommControl::setInBufferSize, &CommControl::InBufferSize, 1, true},
        {&CommControl::setOutBufferSize, &CommControl::OutBufferSize, -5, false},
        {&CommControl::setOutBufferSize, &CommControl::OutBufferSize, 32767, true},
        {&CommControl::setRThreshold, &CommControl::RThreshold, -1, false},
        {&CommControl::setRThreshold, &CommControl::RThreshold, 0, true},
        {&CommControl::setSThreshold, &CommControl::SThreshold, 32768, false},
        {&CommControl::setSThreshold, &CommControl::SThreshold, 0, true},
    };
    for (const auto &c : cases) {
        const int before = (comm.*c.get)();
        EXPECT_EQ((comm.*c.set)(c.value), c.accepted) << c.value;
        EXPECT_EQ((comm.*c.get)(), c.accepted ? c.value : before) << c.value;
        EXPECT_EQ(comm.lastError() == CommError::None, c.accepted) << c.value;
        EXPECT_EQ(comm.lastErrorText().isEmpty(), c.accepted) << c.value;
    }
    EXPECT_FALSE(comm.setParityReplace("??"));
    EXPECT_EQ(comm.ParityReplace(), "?");
    EXPECT_TRUE(comm.setParityReplace(""));
}

TEST_F(CommControlPty, MalformedSettingsAreRefusedAndLeaveTheOldOnes)
{
    ASSERT_TRUE(comm.setSettings("1200,e,7,2"));
    for (const char *bad : {"", "9600,n,8", "9600,q,8,1", "9600,n,9,1", "fast,n,8,1", "9600,n,8,1,1"}) {
        EXPECT_FALSE(comm.setSettings(QString::fromLatin1(bad))) << bad;
        EXPECT_EQ(comm.lastError(), CommError::InvalidSettings) << bad;
        EXPECT_EQ(comm.Settings(), "1200,e,7,2") << bad;
    }
    open();
    EXPECT_FALSE(comm.setSettings("9600,n,8,7"));
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_EQ(comm.Settings(), "1200,e,7,2");
}

TEST_F(CommControlPty, SettingsALineCannotCarryIsReportedAsAnEventNotAFailure)
{
    open();
    EXPECT_TRUE(comm.setSettings("9600,n,4,1"));  // no four-bit characters on this system
    EXPECT_EQ(comm.Settings(), "9600,n,4,1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDCB) == 1; }, 5000));
    EXPECT_TRUE(comm.PortOpen());
    ASSERT_TRUE(comm.setOutput(QByteArray("ok")));
    EXPECT_EQ(pty.readMasterBytes(2), "ok");
}

TEST_F(CommControlPty, OpenFailuresSayWhyInPlainWords)
{
    const QString label = QStringLiteral("COM%1 (%2)").arg(kPort);
    env.set("CARDDESK_COM3", "/nonexistent/ttyX");
    EXPECT_FALSE(comm.setPortOpen(true));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.lastError(), CommError::PortUnavailable);
    EXPECT_TRUE(comm.lastErrorText().startsWith(label.arg("/nonexistent/ttyX") + " does not exist: "))
        << comm.lastErrorText().toStdString();
    EXPECT_TRUE(comm.lastErrorText().contains("unplugged")) << comm.lastErrorText().toStdString();

    // A file that is no terminal.
    const QString file = QDir::tempPath() + QStringLiteral("/comm-notatty-%1").arg(::getpid());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    env.set("CARDDESK_COM3", file.toLocal8Bit().constData());
    EXPECT_FALSE(comm.setPortOpen(true));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.lastErrorText().startsWith(label.arg(file) + ": ")) << comm.lastErrorText().toStdString();
    EXPECT_TRUE(comm.lastErrorText().contains("is not a serial device")) << comm.lastErrorText().toStdString();
    QFile f(file);
    EXPECT_EQ(f.size(), 0) << "nothing was written to it";
    QFile::remove(file);

    // Nothing is sent or read on a closed port.
    EXPECT_FALSE(comm.setOutput(QByteArray("x")));
    EXPECT_EQ(comm.lastError(), CommError::PortNotOpen);
    EXPECT_TRUE(comm.Input().isEmpty());
}

// A port map entry the resolver cannot use stops the open with its reason:
// the desk's map (which names a real line here) is never opened instead.
TEST_F(CommControlPty, MisSetMapEntrySaysWhyAndOpensNothingElse)
{
    carddesk::testing::SavedEnvironment environment{"CARDDESK_COM3", "XDG_CONFIG_HOME", "CARDDESK_SYSCONFDIR"};
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/user/carddesk") && QDir().mkpath(dir.path() + "/etc/carddesk"));
    environment.set("XDG_CONFIG_HOME", (dir.path() + "/user").toLocal8Bit().toStdString());
    environment.set("CARDDESK_SYSCONFDIR", (dir.path() + "/etc").toLocal8Bit().toStdString());
    const QString userMap = dir.path() + "/user/carddesk/ports.ini";
    auto write = [](const QString &file, const QByteArray &text) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    ASSERT_TRUE(write(dir.path() + "/etc/carddesk/ports.ini",
                      "[Ports]\nCOM3=" + QByteArray::fromStdString(pty.slavePath()) + "\n"));
    ASSERT_TRUE(write(userMap, "[Ports]\nCOM3=ttyUSB0\n"));
    EXPECT_FALSE(comm.setPortOpen(true));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.lastError(), CommError::PortUnavailable);
    EXPECT_EQ(comm.lastErrorText(), "COM3 is mis-set in " + userMap +
                                        ": COM3=ttyUSB0 is not a whole device path (write it as /dev/ttyUSB0, or "
                                        "better the adapter's /dev/serial/by-id name)");
    {
        HeldPort other(pty.slavePath());
        EXPECT_TRUE(other) << "the desk's line was left alone: " << other.outcome().reason;
    }

    // The same map saved with a byte-order mark is simply read.
    ASSERT_TRUE(write(userMap, "\xEF\xBB\xBF[Ports]\r\nCOM3=" + QByteArray::fromStdString(pty.slavePath()) + "\r\n"));
    open();
}

// An operator's own entry left from a trial hides the desk's encoder: the
// message names the file that chose the missing device, the desk's entry it
// hides and the way back, so nobody goes looking for an unplugged cable.
TEST_F(CommControlPty, AbsentDeviceFromTheUsersOwnEntryNamesItAndTheDesksEntry)
{
    carddesk::testing::SavedEnvironment environment{"CARDDESK_COM3", "XDG_CONFIG_HOME", "CARDDESK_SYSCONFDIR"};
    environment.unset("CARDDESK_COM3");
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/user/carddesk") && QDir().mkpath(dir.path() + "/etc/carddesk"));
    environment.set("XDG_CONFIG_HOME", (dir.path() + "/user").toLocal8Bit().toStdString());
    environment.set("CARDDESK_SYSCONFDIR", (dir.path() + "/etc").toLocal8Bit().toStdString());
    const QString userMap = dir.path() + "/user/carddesk/ports.ini";
    const QString deskMap = dir.path() + "/etc/carddesk/ports.ini";
    const QString trial = dir.path() + "/pts-of-a-trial";
    auto write = [](const QString &file, const QByteArray &text) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    };
    const QByteArray desk = QByteArray::fromStdString(pty.slavePath());
    ASSERT_TRUE(write(deskMap, "[Ports]\nCOM3=" + desk + "\n"));
    ASSERT_TRUE(write(userMap, "[Ports]\nCOM3=" + trial.toLocal8Bit() + "\n"));
    EXPECT_FALSE(comm.setPortOpen(true));
    const QString text = comm.lastErrorText();
    for (const QString &piece :
         {QStringLiteral("COM3 (%1) does not exist: %1 is not there: the encoder is unplugged").arg(trial),
          QStringLiteral("This user's own entry COM3=%1 (in %2) overrides the desk's COM3=%3 (in %4)")
              .arg(trial, userMap, QString::fromLocal8Bit(desk), deskMap),
          QStringLiteral("carddesk-ports --clear COM3")})
        EXPECT_TRUE(text.contains(piece)) << text.toStdString() << "\n lacks: " << piece.toStdString();

    // Without the trial entry the desk's own is opened.
    ASSERT_TRUE(QFile::remove(userMap));
    open();
}

// Each form of Output: the bytes reach the line exactly and in order.
struct OutputCase {
    const char *name;
    void (*send)(CommControl &, const QByteArray &);
    friend void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }
};

class CommControlOutput : public CommControlPty, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CommControlOutput, EveryByteValueArrivesInOrder)
{
    open();
    QByteArray expected;
    for (int rep = 0; rep < 2; ++rep)
        expected += AllByteValues();
    GetParam().send(comm, expected);
    EXPECT_EQ(pty.readMasterBytes(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CommControlOutput,
    ::testing::Values(OutputCase{"ByteArray", [](CommControl &c, const QByteArray &b) { ASSERT_TRUE(c.setOutput(b)); }},
                      OutputCase{"Text", [](CommControl &c,
                                            const QByteArray &b) { ASSERT_TRUE(c.setOutput(QString::fromLatin1(b))); }},
                      // One character at a time, as an encoder window sends a frame.
                      OutputCase{"OneCharacterTexts",
                                 [](CommControl &c, const QByteArray &b) {
                                     for (const char ch : b)
                                         ASSERT_TRUE(c.setOutput(QString(QChar(static_cast<uchar>(ch)))));
                                 }},
                      OutputCase{"OneByteArrays",
                                 [](CommControl &c, const QByteArray &b) {
                                     for (const char ch : b)
                                         ASSERT_TRUE(c.setOutput(QByteArray(1, ch)));
                                 }}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(CommControlPty, StalledLineRefusesWholeFramesInsteadOfQueueingWithoutEnd)
{
    comm.setSThreshold(1);
    open();
    // Nobody reads the master: the driver fills up and the rest waits in
    // the control.
    QByteArray big;
    for (int i = 0; i < 1024; ++i)
        big += AllByteValues();
    ASSERT_TRUE(comm.setOutput(big));

    const QByteArray frame("\x66\x99\x00\x00\xbc\x61\x4e", 7);
    EXPECT_FALSE(comm.setOutput(frame));
    EXPECT_EQ(comm.lastError(), CommError::WriteFailed);
    EXPECT_TRUE(comm.PortOpen());

    // Everything accepted arrives, in order, and nothing of the refused frame.
    EXPECT_EQ(pty.readMasterBytes(big.size()), big);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(comEvSend) == 1; }, 5000));
    EXPECT_EQ(log.count(comEventTxFull), 1);
    ASSERT_TRUE(comm.setOutput(frame));
    EXPECT_EQ(pty.readMasterBytes(frame.size()), frame);
}

TEST_F(CommControlPty, InputGivesEveryByteValueAsOneCharacterEach)
{
    comm.setRThreshold(1);
    QString text;
    QObject::connect(&comm, &CommControl::OnComm, &comm, [&] {
        if (comm.CommEvent() == comEvReceive)
            text += comm.Input();
    });
    open();
    const QByteArray all = AllByteValues();
    ASSERT_TRUE(pty.writeMaster(all, carddesk::testing::PtyPair::Events::Wait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.size() >= all.size(); }, 5000));
    ASSERT_EQ(text.size(), all.size());
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(text.at(i).unicode(), i) << "character " << i;
    EXPECT_TRUE(comm.Input().isEmpty()) << "Input removes what it returns";
}

// Code 2 comes only once at least RThreshold bytes wait, and never with 0.
struct ThresholdCase {
    const char *name;
    int threshold;
    int firstBytes;        // delivered first
    int eventsAfterFirst;  // receive events by then
    int secondBytes;
    int eventsAfterSecond;
    friend void PrintTo(const ThresholdCase &c, std::ostream *os)
    {
        *os << "RThreshold " << c.threshold << ": " << c.firstBytes << " then " << c.secondBytes << " bytes";
    }
};

class CommControlThreshold : public CommControlPty, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(CommControlThreshold, ReceiveEventFollowsRThreshold)
{
    const auto &c = GetParam();
    comm.setRThreshold(c.threshold);
    open();
    ASSERT_TRUE(Deliver(pty, QByteArray(c.firstBytes, 'a')));
    EXPECT_EQ(log.count(comEvReceive), c.eventsAfterFirst);
    ASSERT_TRUE(Deliver(pty, QByteArray(c.secondBytes, 'b')));
    EXPECT_EQ(log.count(comEvReceive), c.eventsAfterSecond);
    EXPECT_EQ(log.codes.size(), static_cast<size_t>(log.count(comEvReceive))) << "no other event";
    // Nothing read by the handler: everything still waits, in order.
    EXPECT_EQ(comm.InputBytes(), QByteArray(c.firstBytes, 'a') + QByteArray(c.secondBytes, 'b'));
}

INSTANTIATE_TEST_SUITE_P(Table, CommControlThreshold,
                         ::testing::Values(ThresholdCase{"EveryByte", 1, 1, 1, 1, 2},
                                           ThresholdCase{"TwoBytesOneAtATime", 2, 1, 0, 1, 1},
                                           ThresholdCase{"PassedAtOnceThenAgain", 2, 3, 1, 1, 2},
                                           ThresholdCase{"ZeroTellsNothing", 0, 5, 0, 5, 0}),
                         [](const ::testing::TestParamInfo<ThresholdCase> &p) { return std::string(p.param.name); });

TEST_F(CommControlPty, FullInputBufferDropsTheExcessAndSaysSoOnce)
{
    comm.setInBufferSize(16);
    open();
    QByteArray flood;
    for (int i = 0; i < 40; ++i)
        flood.append(static_cast<char>('A' + i % 26));
    ASSERT_TRUE(Deliver(pty, flood.left(20)));
    ASSERT_TRUE(Deliver(pty, flood.mid(20)));
    EXPECT_EQ(log.codes, std::vector<int>{comEventRxOver});
    EXPECT_EQ(comm.InputBytes(), flood.left(16)) << "the oldest bytes are kept";

    // Room again: new bytes are taken, a new overflow is reported anew.
    ASSERT_TRUE(Deliver(pty, "xyz"));
    EXPECT_EQ(comm.InputBytes(), "xyz");
    ASSERT_TRUE(Deliver(pty, QByteArray(17, 'q')));
    EXPECT_EQ(log.count(comEventRxOver), 2);
}

TEST_F(CommControlPty, HandlerThatReadsEachTimeLosesNothingBeyondTheBufferSize)
{
    comm.setInBufferSize(8);
    comm.setRThreshold(1);
    log.readOnReceive = true;
    open();
    const QByteArray data = AllByteValues().left(100);
    ASSERT_TRUE(Deliver(pty, data));
    QByteArray got;
    for (const auto &chunk : log.inputs)
        got += chunk;
    EXPECT_EQ(got, data);
    EXPECT_EQ(log.count(comEventRxOver), 0);
}

TEST_F(CommControlPty, VanishedDeviceClosesThePortOnceAndLeavesTheLoopIdle)
{
    comm.setRThreshold(1);
    open();
    ASSERT_TRUE(Deliver(pty, "hi"));
    pty.closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) > 0; }, 5000));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(comm.lastError(), CommError::PortUnavailable);
    EXPECT_TRUE(comm.lastErrorText().contains("was lost")) << comm.lastErrorText().toStdString();

    EXPECT_LT(WakeupsOver(300), 1000);
    EXPECT_EQ(log.count(comEventDeviceLost), 1);

    EXPECT_FALSE(comm.setOutput(QByteArray("\x66\x99", 2)));
    EXPECT_EQ(comm.lastError(), CommError::PortNotOpen);
    EXPECT_TRUE(comm.Input().isEmpty());
    // The program may try again; the device is still gone and says so.
    EXPECT_FALSE(comm.setPortOpen(true));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.lastErrorText().startsWith(QStringLiteral("COM%1 (").arg(kPort)))
        << comm.lastErrorText().toStdString();
}

TEST_F(CommControlPty, WriteToAVanishedDeviceEndsTheSameWay)
{
    open();
    pty.closeMaster();
    // Whichever notices first, the write or the reader, the end is one
    // lost-device event and a closed port.
    comm.setOutput(QByteArray("\x66\x99\x00\x00\xbc\x61\x4e", 7));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) > 0; }, 5000));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_LT(WakeupsOver(200), 1000);
    EXPECT_EQ(log.count(comEventDeviceLost), 1);
}

// The port's name is a link, as a by-id name is. The encoder is pulled with
// bytes still waiting for the line, and plugged in again where the link now
// points at another device: the control takes it again by itself, says so,
// and the returned device gets only what is written after its return.
TEST_F(CommControlPty, ReturningDeviceIsTakenAgainAndGetsOnlyNewBytes)
{
    QTemporaryDir dir;
    const std::string link = (dir.path() + "/usb-encoder-if00").toStdString();
    PtyPair first{PtyPair::Slave::Keep};
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(::symlink(first.slavePath().c_str(), link.c_str()), 0);
    env.set("CARDDESK_COM3", link.c_str());
    open();
    QByteArray big;
    for (int i = 0; i < 1024; ++i)
        big += AllByteValues();
    ASSERT_TRUE(comm.setOutput(big));  // nobody reads: most of it waits

    first.closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) == 1; }, 5000));
    EXPECT_FALSE(comm.PortOpen());
    const QByteArray frame("\x66\x99\x00\x00\xbc\x61\x4e", 7);
    EXPECT_FALSE(comm.setOutput(frame));
    EXPECT_EQ(comm.lastError(), CommError::PortNotOpen);
    EXPECT_TRUE(comm.lastErrorText().contains("not back yet")) << comm.lastErrorText().toStdString();

    PtyPair second{PtyPair::Slave::Keep};
    ASSERT_TRUE(second.ok());
    const std::string moved = link + ".new";
    ASSERT_EQ(::symlink(second.slavePath().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), link.c_str()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceBack) == 1; }, 5000));
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_EQ(comm.Settings(), "9600,n,8,1");
    ASSERT_TRUE(comm.setOutput(frame));
    EXPECT_EQ(second.readMasterBytes(frame.size() + big.size(), 500ms), frame);

    // The program's own close while the device is away ends the watching.
    second.closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) == 2; }, 5000));
    EXPECT_TRUE(comm.setPortOpen(false));
    PtyPair third{PtyPair::Slave::Keep};
    ASSERT_EQ(::symlink(third.slavePath().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), link.c_str()), 0);
    WakeupsOver(600);
    EXPECT_EQ(log.count(comEventDeviceBack), 1);
    EXPECT_FALSE(comm.PortOpen());
    env.set("CARDDESK_COM3", pty.slavePath().c_str());
}

// The encoder (a USB adapter, as sysfs tells it) is pulled, and another
// adapter takes its name: it is not opened, and the operator hears that the
// device there is not the encoder. The encoder itself coming back is taken.
TEST_F(CommControlPty, AnotherDeviceUnderTheNameIsNotTakenForTheEncoder)
{
    carddesk::testing::ReplugDesk desk;
    carddesk::testing::FakeSysfs &sysfs = desk.sysfs();
    const std::string link = desk.link();
    const auto pointAt = [&](const PtyPair &device) { return desk.pointAt(device); };
    PtyPair encoder{PtyPair::Slave::Keep};
    ASSERT_TRUE(encoder.ok());
    sysfs.usbAdapter(encoder.slavePath(), "0403", "6001", "A1B2");
    ASSERT_TRUE(pointAt(encoder));
    env.set("CARDDESK_COM3", link);
    open();

    encoder.closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) == 1; }, 5000));
    PtyPair stranger{PtyPair::Slave::Keep};
    ASSERT_TRUE(stranger.ok());
    sysfs.usbAdapter(stranger.slavePath(), "0403", "6001", "ZZ99");
    ASSERT_TRUE(pointAt(stranger));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) == 2; }, 5000));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_TRUE(comm.lastErrorText().contains("is not the encoder (USB 0403:6001 serial A1B2)"))
        << comm.lastErrorText().toStdString();
    EXPECT_TRUE(comm.lastErrorText().contains("serial ZZ99")) << comm.lastErrorText().toStdString();
    WakeupsOver(600);
    EXPECT_EQ(log.count(comEventDeviceBack), 0);
    EXPECT_EQ(log.count(comEventDeviceLost), 2) << "told once";
    {
        HeldPort free(stranger.slavePath());
        EXPECT_TRUE(free) << "the stranger was never opened: " << free.outcome().reason;
    }

    // The encoder back (a new line, the same adapter): taken again.
    PtyPair back{PtyPair::Slave::Keep};
    ASSERT_TRUE(back.ok());
    sysfs.usbAdapter(back.slavePath(), "0403", "6001", "A1B2");
    ASSERT_TRUE(pointAt(back));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceBack) == 1; }, 5000));
    EXPECT_TRUE(comm.PortOpen());
    const QByteArray frame("\x66\x99\x00\x00\xbc\x61\x4e", 7);
    ASSERT_TRUE(comm.setOutput(frame));
    EXPECT_EQ(back.readMasterBytes(frame.size(), 2s), frame);
    EXPECT_TRUE(comm.setPortOpen(false));
    env.set("CARDDESK_COM3", pty.slavePath());
}

// A pty named by its number that goes away never comes back: the number
// goes to the next program that asks for a pty, and that is not the encoder.
TEST(CommControlNumber, APtyNumberHandedOnIsNotTheEncoder)
{
    EnsureCoreApplication();
    carddesk::testing::SavedEnvironment environment{"CARDDESK_COM3"};
    auto first = std::make_unique<PtyPair>();  // the control alone holds its slave
    ASSERT_TRUE(first->ok());
    const std::string number = first->slavePath();
    environment.set("CARDDESK_COM3", number);
    CommControl comm;
    EventLog log;
    log.attach(comm);
    ASSERT_TRUE(comm.setCommPort(kPort));
    ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastErrorText().toStdString();
    first->closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) == 1; }, 5000));
    first.reset();
    // The kernel hands out the lowest free number; another program on the
    // machine may take it first.
    std::vector<std::unique_ptr<PtyPair>> others;
    for (int i = 0; i < 8 && (others.empty() || others.back()->slavePath() != number); ++i)
        others.push_back(std::make_unique<PtyPair>());
    if (others.back()->slavePath() != number)
        GTEST_SKIP() << "the number " << number << " went elsewhere";
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(comEventDeviceLost) == 2; }, 5000));
    EXPECT_TRUE(comm.lastErrorText().contains("is not the encoder")) << comm.lastErrorText().toStdString();
    EXPECT_TRUE(comm.lastErrorText().contains("pseudo-terminal")) << comm.lastErrorText().toStdString();
    WakeupsOver(400);
    EXPECT_EQ(log.count(comEventDeviceBack), 0);
    EXPECT_FALSE(comm.PortOpen());
    HeldPort free(number);
    EXPECT_TRUE(free) << "the other program's pty was left alone: " << free.outcome().reason;
}

// A handler that closes the port, or destroys the control, from inside the
// receive event: the rest of the arrival is dropped quietly, nothing is
// touched afterwards, and the port is free for the next opener.
TEST(CommControlHandler, ClosesOrDestroysFromInsideTheReceiveEvent)
{
    EnsureCoreApplication();
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "close");
        carddesk::testing::SavedEnvironment mapped;
        PtyPair pty{PtyPair::Slave::Keep};
        ASSERT_TRUE(pty.ok());
        pty.mapTo(kPort, mapped);
        auto comm = std::make_unique<CommControl>();
        comm->setCommPort(kPort);
        comm->setRThreshold(1);
        comm->setInBufferSize(4);
        int events = 0;
        QObject::connect(comm.get(), &CommControl::OnComm, comm.get(), [&] {
            ++events;
            if (destroy)
                comm.reset();
            else
                comm->setPortOpen(false);
        });
        ASSERT_TRUE(comm->setPortOpen(true));
        ASSERT_TRUE(pty.writeMaster(QByteArray(64, 'x'), carddesk::testing::PtyPair::Events::Wait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return events > 0; }, 5000));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(events, 1);
        EXPECT_EQ(comm == nullptr, destroy);
        if (comm) {
            EXPECT_FALSE(comm->PortOpen());
        }
        EXPECT_TRUE(HeldPort(pty.slavePath())) << "the port was released";
    }
}

// Closing and destroying must not throw away what was written but not yet
// taken by the line.
struct CloseCase {
    const char *name;
    bool destroy;
    friend void PrintTo(const CloseCase &c, std::ostream *os) { *os << c.name; }
};

class CommControlClose : public ::testing::TestWithParam<CloseCase> {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication(); }
};

TEST_P(CommControlClose, FlushesWhatWasWritten)
{
    carddesk::testing::SavedEnvironment mapped;
    PtyPair pty{PtyPair::Slave::Keep};
    ASSERT_TRUE(pty.ok());
    pty.mapTo(kPort, mapped);
    QByteArray big;
    for (int i = 0; i < 200; ++i)
        big += AllByteValues();  // far more than the line takes at once

    QByteArray got;
    std::thread reader([&] {
        const QDeadlineTimer deadline(10000);
        while (got.size() < big.size() && !deadline.hasExpired()) {
            char buf[4096];
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                ::usleep(1000);
        }
    });

    auto comm = std::make_unique<CommControl>();
    comm->setCommPort(kPort);
    ASSERT_TRUE(comm->setPortOpen(true));
    // More than the driver takes at once: part of it still waits inside
    // the control when it closes.
    ASSERT_TRUE(comm->setOutput(big));
    if (GetParam().destroy)
        comm.reset();
    else
        EXPECT_TRUE(comm->setPortOpen(false));
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(got, big);
}

INSTANTIATE_TEST_SUITE_P(Ways, CommControlClose,
                         ::testing::Values(CloseCase{"PortOpenFalse", false}, CloseCase{"Destructor", true}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
