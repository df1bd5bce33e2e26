#include "sorrel/engine/SerialPort.h"

#include "platform/serial/tests/FakeSysfs.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"

#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <termios.h>
#include <thread>
#include <vector>

using namespace carddesk;
using namespace sorrel;
using namespace std::chrono_literals;
using carddesk::testing::PtyPair;

namespace sorrel {

// What a caller of the engine cannot reach, for the few tests that need it.
struct SerialPortTestPeer {
    // The name the open device was opened by (links unresolved); empty when
    // none is open. Only while nothing can close it (no monitor, or one the
    // test keeps busy).
    static std::string openDevicePath(const SerialPort &port)
    {
        const SerialDevice *device = port.m_device.load();
        return device ? device->path() : std::string();
    }
    // An engine that has never been set up, aimed at an owner and a port
    // number, so its error box can be raised alone.
    static void aimAt(SerialPort &port, MessageWindow *owner, unsigned portNr)
    {
        port.m_pOwner = owner;
        port.m_portNr = portNr;
    }
};

}  // namespace sorrel

namespace {

#ifdef QT_NO_DEBUG
constexpr bool kAssertionsOn = false;
#else
constexpr bool kAssertionsOn = true;
#endif

using Bytes = std::vector<std::uint8_t>;

const Bytes kFrame1{0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E};
const Bytes kFrame2{0x66, 0x99, 0x00, 0x00, 0x00, 0x00, 0x0A};
const Bytes kFrame3{0x66, 0x99, 0x00, 0xFF, 0xFF, 0xFF, 0xFB};

struct Msg {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Msg &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Msg &m)
{
    return os << "{" << m.message << "," << m.wParam << "," << m.lParam << "}";
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No QApplication: the engine needs no window system.
        carddesk::testing::CoreApp("sorrel");
        ASSERT_TRUE(pty.ok());
        env.set("CARDDESK_COM1", pty.slavePath().c_str());
        owner.setMessageHandler([this](unsigned m, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
            onOwnerThread = onOwnerThread && owner.isOwnerThread();
            messages.push_back(Msg{m, w, l});
            return 0;
        });
        port->SetPortErrorHandler([this](const PortErrorReport &r) {
            onOwnerThread = onOwnerThread && owner.isOwnerThread();
            reports.push_back(r);
        });
    }
    void TearDown() override
    {
        // The engine may still send while it ends: the record it writes to
        // must outlive it.
        port.reset();
        env.unset("CARDDESK_COM1");
    }

    bool open(std::uint32_t mask = EV_RXCHAR | EV_RXFLAG, bool monitor = true)
    {
        if (!port->SetUpPort(&owner, 1, 9600, 'N', 8, 1, mask, 512))
            return false;
        return !monitor || port->StartMonitor();
    }
    void write(const Bytes &b) { port->RequestWrite(b.data(), static_cast<int>(b.size())); }

    // Handles messages until cond holds; false when it did not within 5 s.
    bool dispatchUntil(const std::function<bool()> &cond)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            owner.waitAndDispatch(20ms);
        }
        return true;
    }
    int count(unsigned message) const
    {
        return static_cast<int>(
            std::count_if(messages.begin(), messages.end(), [&](const Msg &m) { return m.message == message; }));
    }
    // The monitor purges the port as it starts, so bytes the device sends
    // before that are lost by design. One write handled proves it is past
    // that point (and its own purge), then the messages start afresh.
    void prime()
    {
        const int before = count(WM_PORT_WRITTEN);
        write(kFrame1);
        ASSERT_EQ(pty.readMaster(kFrame1.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame1);
        ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_WRITTEN) > before; }));
        messages.clear();
    }
    bool stopped()
    {
        return dispatchUntil([this] { return !port->MonitorRunning(); });
    }

    // Leaves the monitor thread blocked in the WM_PORT_WRITTEN of frame,
    // which the test has not handled yet.
    void blockInWritten(const Bytes &frame)
    {
        ASSERT_TRUE(open());
        write(frame);
        ASSERT_EQ(pty.readMaster(frame.size(), 5s, carddesk::testing::PtyPair::Events::Wait), frame);
    }

    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    PtyPair pty{PtyPair::Slave::Keep};
    MessageWindow owner;
    std::unique_ptr<SerialPort> port = std::make_unique<SerialPort>();
    std::vector<Msg> messages;
    bool onOwnerThread = true;
    // What the engine reported to its owner for the box the owner shows.
    std::vector<PortErrorReport> reports;
};

TEST_F(Engine, WritesTheFrameAsIsAndReportsIt)
{
    ASSERT_TRUE(open());
    EXPECT_TRUE(port->PortOpen());
    write(kFrame2);  // 0x0A must not grow a carriage return on the way
    EXPECT_EQ(pty.readMaster(8, 500ms, carddesk::testing::PtyPair::Events::Wait), kFrame2);
    ASSERT_TRUE(dispatchUntil([this] { return count(WM_PORT_WRITTEN) == 1; }));
    EXPECT_EQ(messages.back(), (Msg{WM_PORT_WRITTEN, 0, 1}));

    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(onOwnerThread);
    EXPECT_TRUE(reports.empty());
}

// Another program left flow control, echo and line editing on: after set-up
// the line has none of them, and a device that sends XOFF (or holds the
// line as a flow-controlled peer would) cannot swallow the frame.
TEST_F(Engine, SetUpLeavesNoFlowControlWhateverTheLineHeld)
{
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    t.c_cflag |= CRTSCTS;
    t.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    t.c_lflag |= ECHO | ICANON | ISIG;
    t.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &t), 0);

    ASSERT_TRUE(open());
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    prime();
    ASSERT_TRUE(pty.writeMaster({0x13}, carddesk::testing::PtyPair::Events::Wait));  // XOFF
    ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_RXFLAG) == 1; }));
    EXPECT_EQ(messages.front(), (Msg{WM_PORT_RXCHAR, 0x13, 1}));
    write(kFrame2);
    EXPECT_EQ(pty.readMaster(kFrame2.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame2);
    EXPECT_TRUE(pty.drainMaster().empty()) << "nothing echoed";
    EXPECT_TRUE(reports.empty());
}

// A mapping the resolver cannot use opens nothing; the reason reaches the
// caller as an open failure's would, for the dialog's message.
TEST_F(Engine, MisSetMappingOpensNothingAndSaysWhy)
{
    env.set("CARDDESK_COM1", "ttyUSB0");
    EXPECT_FALSE(open());
    EXPECT_FALSE(port->PortOpen());
    EXPECT_FALSE(port->MonitorRunning());
    EXPECT_EQ(port->LastOpenOutcome().reason,
              "COM1 is mis-set in CARDDESK_COM1: COM1=ttyUSB0 is not a whole device path (write it as /dev/ttyUSB0, or "
              "better the adapter's /dev/serial/by-id name)");
    EXPECT_FALSE(port->LastOpenOutcome().ok());
    env.set("CARDDESK_COM1", pty.slavePath());
    EXPECT_TRUE(open());
}

// The configured name is a link (as a by-id name is); the device behind it
// is pulled and comes back as another device. The engine takes it again by
// itself, and the returned device gets only what is written after its return.
TEST_F(Engine, ReopensTheSameNameWhenTheDeviceComesBack)
{
    QTemporaryDir dir;
    const std::string link = (dir.path() + "/usb-encoder-if00").toStdString();
    PtyPair first{PtyPair::Slave::Keep};  // its number stays taken while it is away
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(::symlink(first.slavePath().c_str(), link.c_str()), 0);
    env.set("CARDDESK_COM1", link.c_str());
    port->SetReopenWhenBack(true);
    ASSERT_TRUE(open());
    write(kFrame1);
    ASSERT_EQ(first.readMaster(kFrame1.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame1);
    ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_WRITTEN) == 1; }));

    first.closeMaster();
    ASSERT_TRUE(dispatchUntil([&] { return !port->PortOpen(); }));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].text.startsWith("WARNING:  ReadFile() Failed")) << reports[0].text.toStdString();
    EXPECT_FALSE(reports[0].waitsForOperator) << "the watching monitor is not held by the box";
    EXPECT_TRUE(port->MonitorRunning()) << "still watching";
    // While it is away nothing is taken to be sent later.
    EXPECT_FALSE(port->TryRequestWrite(kFrame2.data(), static_cast<int>(kFrame2.size())));

    PtyPair second;
    ASSERT_TRUE(second.ok());
    const std::string moved = link + ".new";
    ASSERT_EQ(::symlink(second.slavePath().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), link.c_str()), 0);

    ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_BACK) == 1; }));
    EXPECT_EQ(messages.back(), (Msg{WM_PORT_BACK, 0, 1}));
    ASSERT_TRUE(port->PortOpen());
    EXPECT_EQ(SerialPortTestPeer::openDevicePath(*port), link);
    ASSERT_TRUE(port->TryRequestWrite(kFrame3.data(), static_cast<int>(kFrame3.size())));
    EXPECT_EQ(second.readMaster(kFrame3.size() + kFrame1.size() + kFrame2.size(), 500ms,
                                carddesk::testing::PtyPair::Events::Wait),
              kFrame3);
    ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_WRITTEN) == 2; }));
    EXPECT_EQ(reports.size(), 1u);

    // The owner's own stop ends it all, watching included.
    port->StopMonitor();
    ASSERT_TRUE(stopped());
    EXPECT_EQ(port->MonitorExitCode(), 100);
    EXPECT_FALSE(port->PortOpen());
}

// The encoder (a USB adapter, as sysfs tells it) is pulled and a different
// device is given its name: the engine leaves it alone and says why; the
// encoder itself back under the name is taken again.
TEST_F(Engine, AnotherDeviceUnderTheNameIsNotTakenForTheEncoder)
{
    carddesk::testing::ReplugDesk desk;
    carddesk::testing::FakeSysfs &sysfs = desk.sysfs();
    const std::string link = desk.link();
    const auto pointAt = [&](const PtyPair &device) { return desk.pointAt(device); };
    PtyPair encoder{PtyPair::Slave::Keep};
    ASSERT_TRUE(encoder.ok());
    sysfs.usbAdapter(encoder.slavePath(), "0403", "6001", "A1B2");
    ASSERT_TRUE(pointAt(encoder));
    env.set("CARDDESK_COM1", link);
    port->SetReopenWhenBack(true);
    ASSERT_TRUE(open());

    encoder.closeMaster();
    ASSERT_TRUE(dispatchUntil([&] { return !port->PortOpen(); }));
    PtyPair stranger;
    ASSERT_TRUE(stranger.ok());
    sysfs.usbAdapter(stranger.slavePath(), "1a86", "7523", "");
    ASSERT_TRUE(pointAt(stranger));
    ASSERT_TRUE(dispatchUntil([&] { return !port->ForeignDeviceReason().empty(); }));
    const std::string why = port->ForeignDeviceReason();
    EXPECT_NE(why.find("is not the encoder (USB 0403:6001 serial A1B2)"), std::string::npos) << why;
    EXPECT_NE(why.find("USB 1a86:7523, no serial number"), std::string::npos) << why;
    // Two more looks at it, and still nothing is taken.
    for (const auto until = std::chrono::steady_clock::now() + 400ms; std::chrono::steady_clock::now() < until;)
        owner.waitAndDispatch(20ms);
    EXPECT_EQ(count(WM_PORT_BACK), 0);
    EXPECT_FALSE(port->PortOpen());
    EXPECT_TRUE(SerialDevice::open(stranger.slavePath())) << "the stranger was never taken";

    PtyPair back;
    ASSERT_TRUE(back.ok());
    sysfs.usbAdapter(back.slavePath(), "0403", "6001", "A1B2");
    ASSERT_TRUE(pointAt(back));
    ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_BACK) == 1; }));
    EXPECT_TRUE(port->PortOpen());
    EXPECT_EQ(port->ForeignDeviceReason(), "");
    ASSERT_TRUE(port->TryRequestWrite(kFrame3.data(), static_cast<int>(kFrame3.size())));
    EXPECT_EQ(back.readMaster(kFrame3.size(), 5s), kFrame3);
    port->StopMonitor();
    ASSERT_TRUE(stopped());
}

// A stop while the device is away ends the watching: the device that comes
// back later is not taken.
TEST_F(Engine, StopWhileAwayEndsTheWatching)
{
    port->SetReopenWhenBack(true);
    ASSERT_TRUE(open());
    pty.closeMaster();
    ASSERT_TRUE(dispatchUntil([&] { return !port->PortOpen(); }));
    EXPECT_TRUE(port->MonitorRunning());
    port->StopMonitor();
    ASSERT_TRUE(stopped());
    EXPECT_EQ(port->MonitorExitCode(), 100);
    PtyPair back;
    env.set("CARDDESK_COM1", back.slavePath().c_str());
    EXPECT_FALSE(owner.waitAndDispatch(300ms));
    EXPECT_EQ(count(WM_PORT_BACK), 0);
    auto free = SerialDevice::open(back.slavePath());
    EXPECT_TRUE(free) << "nobody took it";
}

TEST_F(Engine, EveryByteIsOneRxCharAndEveryDrainEndsWithRxFlag)
{
    ASSERT_TRUE(open());
    prime();
    const Bytes incoming{'a', '\n', 'q', 0x00, 0xFF};
    ASSERT_TRUE(pty.writeMaster(incoming, carddesk::testing::PtyPair::Events::Wait));
    ASSERT_TRUE(dispatchUntil([&] { return count(WM_PORT_RXCHAR) == 5 && messages.back().message == WM_PORT_RXFLAG; }));
    Bytes received;
    for (const Msg &m : messages) {
        ASSERT_TRUE(m.message == WM_PORT_RXCHAR || m.message == WM_PORT_RXFLAG) << m;
        EXPECT_EQ(m.lParam, 1);
        if (m.message == WM_PORT_RXCHAR)
            received.push_back(static_cast<std::uint8_t>(m.wParam));
    }
    EXPECT_EQ(received, incoming);
    EXPECT_TRUE(onOwnerThread);
}

TEST_F(Engine, ReceivedBytesGoBeforeAWriteRequest)
{
    blockInWritten(kFrame1);
    write(kFrame2);
    ASSERT_TRUE(pty.writeMaster({'B'}, carddesk::testing::PtyPair::Events::Wait));
    ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return pty.slaveInputQueue() == 1; }));
    ASSERT_TRUE(dispatchUntil([this] { return count(WM_PORT_WRITTEN) == 2; }));
    // Had the write gone first, its purge would have eaten the B.
    const std::vector<Msg> expected{{WM_PORT_WRITTEN, 0, 1},
                                    {WM_PORT_RXCHAR, 'B', 1},
                                    {WM_PORT_RXFLAG, 0, 1},
                                    {WM_PORT_WRITTEN, 0, 1}};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(pty.readMaster(kFrame2.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame2);
}

TEST_F(Engine, StopGoesBeforeEverythingElse)
{
    blockInWritten(kFrame1);
    write(kFrame2);
    ASSERT_TRUE(pty.writeMaster({'B'}, carddesk::testing::PtyPair::Events::Wait));
    ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return pty.slaveInputQueue() == 1; }));
    port->StopMonitor();
    ASSERT_TRUE(stopped());
    EXPECT_EQ(messages, (std::vector<Msg>{{WM_PORT_WRITTEN, 0, 1}}));
    EXPECT_TRUE(pty.drainMaster().empty());
    EXPECT_FALSE(port->PortOpen());
    EXPECT_EQ(port->MonitorExitCode(), 100);
}

TEST_F(Engine, OnlyTheLatestOfQueuedRequestsIsSent)
{
    blockInWritten(kFrame1);
    write(kFrame2);
    write(kFrame3);
    ASSERT_TRUE(dispatchUntil([this] { return count(WM_PORT_WRITTEN) == 2; }));
    EXPECT_EQ(pty.readMaster(kFrame3.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame3);
    port->StopMonitor();
    ASSERT_TRUE(stopped());
    EXPECT_EQ(count(WM_PORT_WRITTEN), 2);
    EXPECT_TRUE(pty.drainMaster().empty());
}

TEST_F(Engine, AWriteDropsReceivedBytesNotYetRead)
{
    ASSERT_TRUE(open(0));  // input not monitored: received bytes stay unread
    prime();
    ASSERT_TRUE(pty.writeMaster({1, 2, 3}, carddesk::testing::PtyPair::Events::Wait));
    ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return pty.slaveInputQueue() == 3; }));
    write(kFrame1);
    EXPECT_EQ(pty.readMaster(kFrame1.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame1);
    ASSERT_TRUE(dispatchUntil([this] { return count(WM_PORT_WRITTEN) == 1; }));
    EXPECT_EQ(pty.slaveInputQueue(), 0);
    EXPECT_EQ(count(WM_PORT_RXCHAR), 0);
}

// Set-up of a running engine and destruction both wait for the monitor
// thread while it is blocked sending a message to the very thread that waits.
TEST_F(Engine, WaitingForTheMonitorHandlesTheMessageInFlight)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destruction" : "set-up again");
        ASSERT_TRUE(open());
        prime();
        ASSERT_TRUE(pty.writeMaster({'x'}, carddesk::testing::PtyPair::Events::Wait));
        // Read by the monitor, which now waits for its WM_PORT_RXCHAR.
        ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return owner.messagePending(); }));
        if (destroy) {
            port.reset();
            port = std::make_unique<SerialPort>();
        } else {
            ASSERT_TRUE(port->SetUpPort(&owner, 1, 4800, 'E', 7, 2, EV_RXCHAR | EV_RXFLAG, 512));
            EXPECT_FALSE(port->MonitorRunning());
            EXPECT_EQ(port->MonitorExitCode(), 100);
            EXPECT_TRUE(port->PortOpen());  // reopened
            termios t{};
            ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
            // A pty keeps the speed and the stop bits it is given, though it
            // forces its character size and parity to 8N.
            EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800));
            EXPECT_TRUE(t.c_cflag & CSTOPB);
            // And it works with the new settings.
            ASSERT_TRUE(port->StartMonitor());
            write(kFrame1);
            EXPECT_EQ(pty.readMaster(kFrame1.size(), 5s, carddesk::testing::PtyPair::Events::Wait), kFrame1);
            port->StopMonitor();
            ASSERT_TRUE(stopped());
        }
        EXPECT_EQ(messages.front(), (Msg{WM_PORT_RXCHAR, 'x', 1}));
    }
}

TEST_F(Engine, StopWithoutAThreadDoesNothing)
{
    SerialPort fresh;
    fresh.StopMonitor();
    EXPECT_FALSE(fresh.PortOpen());

    ASSERT_TRUE(open(EV_RXCHAR, false));
    port->StopMonitor();
    EXPECT_TRUE(port->PortOpen());
    EXPECT_FALSE(port->MonitorRunning());
    EXPECT_FALSE(owner.waitAndDispatch(20ms));
    EXPECT_TRUE(reports.empty());
    // A request made while not monitored waits in the buffer; nothing leaves.
    write(kFrame1);
    EXPECT_TRUE(pty.readMaster(1, 50ms, carddesk::testing::PtyPair::Events::Wait).empty());
}

TEST_F(Engine, APortHeldElsewhereOrAbsentIsRefusedQuietly)
{
    {
        QSerialPort held(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(held.open(QIODevice::ReadWrite));
        EXPECT_FALSE(open());
        EXPECT_FALSE(port->PortOpen());
    }
    {
        SerialPort other;
        ASSERT_TRUE(other.SetUpPort(&owner, 1, 9600, 'N', 8, 1, EV_RXCHAR, 512));
        EXPECT_FALSE(open());
        QSerialPort late(QString::fromStdString(pty.slavePath()));
        EXPECT_FALSE(late.open(QIODevice::ReadWrite));
    }
    env.set("CARDDESK_COM1", "/nonexistent/ttyCARDDESK");
    EXPECT_FALSE(open());
    EXPECT_FALSE(port->PortOpen());
    EXPECT_TRUE(reports.empty());

    // Once the holders let go, trying again works.
    env.set("CARDDESK_COM1", pty.slavePath().c_str());
    EXPECT_TRUE(open());
}

TEST_F(Engine, AVanishedDeviceEndsMonitoringWithOneBox)
{
    ASSERT_TRUE(open());
    pty.closeMaster();
    ASSERT_TRUE(stopped());
    EXPECT_FALSE(port->PortOpen());
    EXPECT_EQ(port->MonitorExitCode(), 100);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].caption, "Application Error");
    EXPECT_STREQ(reports[0].callName, "ReadFile()");
    EXPECT_EQ(reports[0].error, EIO);
    EXPECT_EQ(reports[0].portNr, 1u);
    EXPECT_TRUE(reports[0].waitsForOperator);
    EXPECT_TRUE(onOwnerThread);
    EXPECT_EQ(reports[0].text, "WARNING:  ReadFile() Failed with the following error: \nInput/output error\nPort: 1\n");
    // The thread is gone, so nothing can add a box or spin any more; the
    // port can be set up again once a device is back.
    EXPECT_FALSE(owner.waitAndDispatch(20ms));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(Engine, ErrorBoxTextsAndTheThreadThatShowsThem)
{
    SerialPortTestPeer::aimAt(*port, &owner, 3);
    const char *calls[] = {"SetCommTimeouts()", "SetCommMask()",
                           "GetCommState()",    "BuildCommDCB()",
                           "SetCommState()",    "WaitCommEvent()",
                           "ReadFile()",        "GetOverlappedResults() in ReadFile()",
                           "WriteFile()"};
    for (const char *call : calls) {
        errno = EIO;
        port->ShowPortError(call);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().text, QString("WARNING:  %1 Failed with the following error: \n"
                                               "Input/output error\nPort: 3\n")
                                           .arg(call));
    }
    // From another thread the report is handled on the owner's thread, and
    // the calling thread waits until the handler (a modal box) has returned.
    std::thread::id shownOn;
    std::atomic<bool> handlerDone{false};
    port->SetPortErrorHandler([&](const PortErrorReport &) {
        shownOn = std::this_thread::get_id();
        handlerDone = true;
    });
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedAfterHandler{false};
    std::thread monitor([&] {
        errno = ENODEV;
        port->ShowPortError("WriteFile()");
        returnedAfterHandler = handlerDone.load();
        returned = true;
        owner.wakeOwner();
    });
    owner.dispatchUntil([&] { return returned.load(); });
    monitor.join();
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    EXPECT_TRUE(returnedAfterHandler);
}

// Caller errors stop a debug build with the precondition quoted; a release
// build refuses the call instead of running on with it.
TEST_F(Engine, CallerErrorsQuoteTheirPrecondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *precondition;
        std::function<bool(SerialPort &)> call;
    } cases[] = {
        {"portnr > 0 && portnr < 10", [this](SerialPort &p) { return p.SetUpPort(&owner, 0); }},
        {"portnr > 0 && portnr < 10", [this](SerialPort &p) { return p.SetUpPort(&owner, 10); }},
        {"pPortOwner != NULL", [](SerialPort &p) { return p.SetUpPort(nullptr, 1); }},
        {"m_hComm != 0",
         [](SerialPort &p) {
             const std::uint8_t b = 0;
             p.RequestWrite(&b, 1);
             return false;
         }},
    };
    for (const auto &c : cases) {
        SerialPort fresh;
        if (kAssertionsOn) {
            EXPECT_DEATH(c.call(fresh), c.precondition);
        } else {
            EXPECT_FALSE(c.call(fresh));
            EXPECT_FALSE(fresh.PortOpen());
        }
    }
}

}  // namespace
