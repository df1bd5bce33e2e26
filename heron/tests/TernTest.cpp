/*
 * Drives a real Tern window with simulated clicks and keys, mostly against a TCP server on the
 * loopback address, and checks the bytes sent, the log and the state of the buttons. The fixture
 * writes Heron.ini and enters its folder before it builds the window, because the settings are
 * read at load. Tests that need a live link get it from connectTo. What a click does at once is
 * checked directly; what the network brings needs the event loop and is awaited with qWaitFor.
 */
#include "heron/Tern.h"
#include "platform/forms/Twips.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UniqueFd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using carddesk::SocketControl;
using carddesk::testing::LoopbackServer;
using carddesk::testing::TempFolder;
using carddesk::testing::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

namespace {

// An upper bound in milliseconds: qWaitFor returns as soon as its condition holds, so the full
// time is spent only on a failure.
constexpr int kWaitMs = 5000;

QByteArray Q(const Bytes &b)
{
    // This constructor copies the bytes, so the result outlives a temporary vector passed in.
    return QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
}

// Each test runs in its own folder, where Heron.ini is read from.
class TernTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the window is built, since Qt needs its application object before any
        // widget.
        carddesk::testing::GuiApp("heron");
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        std::ofstream("Heron.ini", std::ios::binary) << "[Reader]\r\nKeyByte=A5\r\nAddress=127.0.0.1\r\n";
        tern = std::make_unique<Tern>();
        tern->show();
    }
    void TearDown() override
    {
        // The window goes first, then the process leaves the folder, so dir is no longer the
        // working directory when its destructor runs after TearDown.
        tern.reset();
        std::filesystem::current_path(old);
    }

    template <class T = QWidget>
    T *w(const char *name)
    {
        T *c = tern->findChild<T *>(QString::fromLatin1(name));
        // Not an ASSERT, because the fatal macros work only in functions that return void.
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    void click(const char *name) { QTest::mouseClick(w<QPushButton>(name), Qt::LeftButton); }
    // Line breaks come back as a single \n, although the log texts are built with \r\n; the
    // expected strings in these tests follow that.
    QString log() { return w<QPlainTextEdit>("TEXT_MAIN")->toPlainText(); }
    QString text1() { return w<QLineEdit>("Text1")->text(); }
    bool idle() { return w("CMD_CONNECT")->isEnabled() && !w("CMD_CLOSE")->isEnabled(); }
    // Also true once connected, since only the end of a connection or attempt brings the buttons
    // back.
    bool connecting() { return !w("CMD_CONNECT")->isEnabled() && w("CMD_CLOSE")->isEnabled(); }
    void setPort(const QString &text)
    {
        auto *p = w<QLineEdit>("TEXT_PORT");
        // The box starts with 1470, which the typed keys would otherwise add to.
        p->clear();
        QTest::keyClicks(p, text);
    }
    // Brings the window to a live connection. The port must be typed before the click that uses
    // it, and the buttons must have changed by the time the click returns. Only the end of the log
    // is compared, so the helper also works when earlier lines are there.
    void connectTo(LoopbackServer &srv)
    {
        ASSERT_TRUE(srv.listening());
        setPort(QString::number(srv.port()));
        click("CMD_CONNECT");
        ASSERT_TRUE(connecting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return log().endsWith(QStringLiteral("Connected.\n")); }, kWaitMs));
        // A TCP client can be connected before the server has accepted it, so this waits until the
        // server side has its peer too.
        ASSERT_TRUE(srv.waitPeer());
    }
    QString connectingLine() const { return QStringLiteral("Connecting to 127.0.0.1....\n"); }

    TempFolder dir;
    std::filesystem::path old;
    std::unique_ptr<Tern> tern;
};

TEST_F(TernTest, LoadsIdleWithItsControlsInPlaceAndTheKeyFromSettings)
{
    struct Control {
        const char *name;
        const char *caption;
        // Holds x, y, width and height in twips; the comparison below turns them into pixels.
        QRect twips;
    };
    const Control controls[] = {
        {"TEXT_MAIN", "", {240, 120, 5655, 3015}},
        {"Label1", "REMOTE IP", {6120, 240, 1455, 255}},
        {"TEXT_IP", "127.0.0.1", {6120, 480, 1815, 270}},
        {"Label2", "TCP PORT", {6120, 960, 1335, 255}},
        {"TEXT_PORT", "1470", {6120, 1200, 1815, 270}},
        {"CMD_CONNECT", "CONNECT", {6120, 1680, 1815, 375}},
        {"CMD_CLOSE", "DISCONNECT", {6120, 2280, 1815, 375}},
        {"CMD_EXIT", "EXIT", {6120, 2880, 1815, 375}},
        {"Text1", "", {240, 3240, 3135, 375}},
        {"Sel_LoadK_AuthenCMD", "select", {3600, 3240, 735, 195}},
        {"Req_AnticollCMD", "request", {4440, 3240, 735, 195}},
        {"resetCMD", "reset", {5280, 3240, 735, 195}},
        {"buzzerCMD", "buzzer", {6120, 3240, 735, 195}},
        {"Command1", "inc", {3600, 3480, 735, 315}},
        {"Command2", "dec", {4440, 3480, 735, 315}},
        {"WriteCMD", "Write", {5280, 3480, 735, 195}},
        {"ReadCMD", "read", {6120, 3480, 735, 195}},
    };
    for (const Control &c : controls) {
        QWidget *widget = w(c.name);
        ASSERT_NE(widget, nullptr);
        // Each kind of control keeps its visible text under a different accessor, so the type
        // picks which one is read.
        QString caption;
        if (auto *b = qobject_cast<QPushButton *>(widget))
            caption = b->text();
        else if (auto *l = qobject_cast<QLabel *>(widget))
            caption = l->text();
        else if (auto *e = qobject_cast<QLineEdit *>(widget))
            caption = e->text();
        else if (auto *t = qobject_cast<QPlainTextEdit *>(widget))
            caption = t->toPlainText();
        EXPECT_EQ(caption, QString::fromLatin1(c.caption)) << c.name;
        EXPECT_EQ(widget->geometry(), carddesk::TwipsRect(c.twips.x(), c.twips.y(), c.twips.width(), c.twips.height()))
            << c.name;
    }
    EXPECT_EQ(tern->windowTitle(), QStringLiteral("Tern"));
    EXPECT_EQ(tern->size(), QSize(547, 257));
    EXPECT_TRUE(idle());
    EXPECT_EQ(tern->SectorKey, (heron::Key{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(tern->CardUid, (heron::Uid{0, 0, 0, 0}));

    const char *const tabOrder[] = {"CMD_CONNECT", "TEXT_IP",   "TEXT_PORT", "CMD_CLOSE",       "TEXT_MAIN",
                                    "CMD_EXIT",    "buzzerCMD", "resetCMD",  "Req_AnticollCMD", "Sel_LoadK_AuthenCMD",
                                    "Text1",       "Command1",  "Command2",  "WriteCMD",        "ReadCMD"};
    QWidget *at = w(tabOrder[0]);
    // The focus chain also holds widgets that are no stop of their own: labels, which take no
    // focus, the window itself, and inner parts of the text box, whose parent is not the window.
    // The inner loop steps over them.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        QWidget *next = at->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || next->parentWidget() != tern.get())
            next = next->nextInFocusChain();
        EXPECT_EQ(next->objectName(), QString::fromLatin1(tabOrder[i])) << "after " << tabOrder[i - 1];
        at = next;
    }
}

TEST_F(TernTest, EachButtonPutsExactlyItsFramesOnTheWire)
{
    LoopbackServer srv;
    connectTo(srv);
    EXPECT_EQ(log(), connectingLine() + QStringLiteral("Connected.\n"));
    EXPECT_TRUE(connecting());  // the connected event changes no button

    const heron::Key key{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    const heron::Uid zero{};
    // No reply has come yet, so select is expected with a zero UID and with the key repeated from
    // A5 in Heron.ini.
    const std::pair<const char *, Bytes> cases[] = {
        {"resetCMD", {0x02, 0x00, 0x01, 0x2D, 0x2C}},
        {"buzzerCMD", {0x02, 0x00, 0x02, 0x2C, 0x0A, 0x24}},
        {"Req_AnticollCMD", {0x02, 0x00, 0x02, 0x31, 0x52, 0x61, 0x02, 0x00, 0x02, 0x32, 0x93, 0xA3}},
        {"Sel_LoadK_AuthenCMD", heron::ActionBytes(heron::ReaderAction::Select, zero, key)},
        {"ReadCMD", {0x02, 0x00, 0x03, 0x38, 0x01, 0x01, 0x3B}},
    };
    for (const auto &[button, bytes] : cases) {
        click(button);
        // Each button's bytes are collected before the next click, so the frames of two buttons
        // cannot run together.
        ASSERT_TRUE(srv.waitReceived(static_cast<qsizetype>(bytes.size()))) << button;
        EXPECT_EQ(srv.take(), Q(bytes)) << button;
    }
    // Select before any UID: UID 00 00 00 00 in Select and Authenticate.
    click("Sel_LoadK_AuthenCMD");
    // The whole command is 10 + 11 + 11 = 32 bytes; its first ten are the select frame, ending in
    // the bare constant A6.
    ASSERT_TRUE(srv.waitReceived(32));
    EXPECT_EQ(srv.take().left(10), Q({0x02, 0x00, 0x06, 0x33, 0x93, 0, 0, 0, 0, 0xA6}));

    // Write, inc and dec send nothing: the next read is all that arrives.
    for (const char *idleButton : {"WriteCMD", "Command1", "Command2"})
        click(idleButton);
    click("ReadCMD");
    ASSERT_TRUE(srv.waitReceived(7));
    EXPECT_EQ(srv.take(), Q({0x02, 0x00, 0x03, 0x38, 0x01, 0x01, 0x3B}));
    EXPECT_EQ(log(), connectingLine() + QStringLiteral("Connected.\n"));
}

TEST_F(TernTest, ALongReplyTeachesTheUidAndAShortOneLeavesTheLogAlone)
{
    LoopbackServer srv;
    connectTo(srv);
    const QString before = log();

    // Twelve bytes, one too few for a UID: the hex box shows them, but the log and CardUid stay as
    // they were.
    srv.peer->write(Q({0x02, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    // The first reply must be shown before the second is written. TCP keeps no message borders, so
    // the two could otherwise arrive as one block of 25 bytes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text1().isEmpty(); }, kWaitMs));
    EXPECT_EQ(text1(), QStringLiteral("2 0 A 0 4 0 11 22 33 44 55 66 "));
    EXPECT_EQ(log(), before);
    EXPECT_EQ(tern->CardUid, (heron::Uid{0, 0, 0, 0}));

    // Thirteen bytes: the last, 7E, is left out and the four before it, 04 A1 0B C3, become the
    // UID.
    srv.peer->write(Q({0x02, 0x00, 0x0A, 0x00, 0x04, 0x00, 0x11, 0x22, 0x04, 0xA1, 0x0B, 0xC3, 0x7E}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text1().endsWith(QStringLiteral("7E ")); }, kWaitMs));
    EXPECT_EQ(text1(), QStringLiteral("2 0 A 0 4 0 11 22 4 A1 B C3 7E "));
    // The log already ended with a line break and the UID text starts with one, so an empty line
    // stands between them.
    EXPECT_EQ(log(), before + QStringLiteral("\n4 A1 B C3 "));
    EXPECT_EQ(tern->CardUid, (heron::Uid{0x04, 0xA1, 0x0B, 0xC3}));

    click("Sel_LoadK_AuthenCMD");
    ASSERT_TRUE(srv.waitReceived(32));
    const QByteArray sent = srv.take();
    EXPECT_EQ(sent.left(10),
              Q({0x02, 0x00, 0x06, 0x33, 0x93, 0x04, 0xA1, 0x0B, 0xC3, 0xA6 ^ 0x04 ^ 0xA1 ^ 0x0B ^ 0xC3}));
    // The authenticate frame is the last 11 of the 32 bytes; its check byte is 51 with the four
    // UID bytes folded in.
    EXPECT_EQ(sent.right(11),
              Q({0x02, 0x00, 0x07, 0x37, 0x60, 0x01, 0x04, 0xA1, 0x0B, 0xC3, 0x51 ^ 0x04 ^ 0xA1 ^ 0x0B ^ 0xC3}));

    // The next status line follows the UID line, not the top of the log,
    // and on a line of its own; the UID line keeps its text.
    click("CMD_CLOSE");
    EXPECT_EQ(log(), before + QStringLiteral("\n4 A1 B C3 \nClosed.\n"));
    EXPECT_TRUE(idle());
    EXPECT_EQ(tern->CardUid, (heron::Uid{0x04, 0xA1, 0x0B, 0xC3}));  // survives DISCONNECT
}

TEST_F(TernTest, ConnectionEndsAreLoggedAndReturnTheButtonsToIdle)
{
    enum class End { Disconnect, ReaderCloses, ReaderDropsMidCommand };
    for (End end : {End::Disconnect, End::ReaderCloses, End::ReaderDropsMidCommand}) {
        // One window serves all three rounds, so the log is emptied for the count and the start of
        // the log to speak of this round alone.
        w<QPlainTextEdit>("TEXT_MAIN")->clear();
        LoopbackServer srv;
        connectTo(srv);
        switch (end) {
        case End::Disconnect:
            click("CMD_CLOSE");
            break;
        case End::ReaderCloses:
            srv.peer->close();
            break;
        case End::ReaderDropsMidCommand:
            click("Req_AnticollCMD");
            // Makes sure the command has reached the server before the connection is dropped, so
            // the drop falls in the middle of an exchange.
            ASSERT_TRUE(srv.waitReceived(1));
            srv.peer->write(Q({0x02, 0x00}));  // half a reply, then gone
            // abort throws away whatever Qt still has buffered, so the two bytes must be handed to
            // the system first.
            srv.peer->flush();
            srv.peer->abort();
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return log().endsWith(QStringLiteral("Closed.\n")); }, kWaitMs))
            << static_cast<int>(end) << log().toStdString();
        EXPECT_TRUE(idle());
        EXPECT_EQ(tern->SOCK.State(), SocketControl::sckClosed);
        // However the connection ends, it is logged once, even when the operator closes it.
        EXPECT_EQ(log().count(QStringLiteral("Closed.")), 1);
        EXPECT_TRUE(log().startsWith(connectingLine() + QStringLiteral("Connected.\n")));
    }
}

TEST_F(TernTest, RefusedConnectionIsASocketErrorAndIdleAgain)
{
    const quint16 closedPort = carddesk::testing::ClosedLoopbackPort();
    // Port 0 would be refused by the window's own port check and would never reach the socket.
    ASSERT_NE(closedPort, 0);
    setPort(QString::number(closedPort));
    click("CMD_CONNECT");
    // The refusal comes later through the event loop, so the window first shows an attempt under
    // way.
    EXPECT_TRUE(connecting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, kWaitMs));
    // A failed attempt leaves the error line alone, with no "Closed." after it.
    EXPECT_EQ(log(), connectingLine() + QStringLiteral("Socket error: Connection refused\n"));
    EXPECT_EQ(tern->SOCK.State(), SocketControl::sckClosed);
}

TEST_F(TernTest, DisconnectDuringAPendingConnectClosesTheSocket)
{
    // A listener whose one-place queue is already taken drops further
    // handshakes, so the console's connect stays pending.
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(listener);
    const int lfd = listener.get();
    // The zeroed port lets the system choose a free one; getsockname reads it back after the bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr *>(&a), len), 0);
    ASSERT_EQ(::listen(lfd, 0), 0);
    ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    // Takes the only place in the queue. It is never accepted and stays open to the end of the
    // test, so the place is not given back.
    const UniqueFd filler(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    setPort(QString::number(ntohs(a.sin_port)));
    click("CMD_CONNECT");
    // Runs the event loop for a while, so a connection or an error would have had time to show in
    // the log.
    QTest::qWait(100);
    EXPECT_NE(tern->SOCK.State(), SocketControl::sckClosed);
    EXPECT_EQ(log(), connectingLine());
    click("CMD_CLOSE");
    EXPECT_TRUE(idle());
    EXPECT_EQ(tern->SOCK.State(), SocketControl::sckClosed);
    // A late event from the closed socket would have to appear in this time; the log must still
    // hold a single "Closed." line.
    QTest::qWait(100);
    EXPECT_EQ(log(), connectingLine() + QStringLiteral("Closed.\n"));
}

TEST_F(TernTest, CommandButtonsWithoutAConnectionSendNothingAndSaySo)
{
    const QString line = QStringLiteral("Socket error: not connected to a reader; nothing was sent\n");
    const char *const buttons[] = {"resetCMD", "buzzerCMD", "Req_AnticollCMD", "Sel_LoadK_AuthenCMD", "ReadCMD"};
    // Grows by one line for each click and is compared with the whole log, so a click that logged
    // twice or not at all would fail.
    QString expected;
    for (const char *b : buttons) {
        click(b);
        expected += line;
        EXPECT_EQ(log(), expected) << b;
        EXPECT_TRUE(idle());
    }
    // Also while the reader is gone after a connection.
    LoopbackServer srv;
    connectTo(srv);
    srv.peer->close();
    // Idle buttons show that the window has noticed the close; a click before that would meet a
    // socket still taken as connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, kWaitMs));
    click("ReadCMD");
    EXPECT_TRUE(log().endsWith(QStringLiteral("Closed.\n") + line));
}

TEST_F(TernTest, BlanksAroundTheAddressAreForgiven)
{
    LoopbackServer srv;
    auto *ip = w<QLineEdit>("TEXT_IP");
    ip->clear();
    QTest::keyClicks(ip, QStringLiteral("  127.0.0.1 "));
    connectTo(srv);
    // The log names the address without its blanks, which shows that the trimmed text is the one
    // used.
    EXPECT_EQ(log(), connectingLine() + QStringLiteral("Connected.\n"));
}

// A key that cannot be read is told where the operator looks, without the
// value: a key, even a mistyped one, is not for the log.
TEST_F(TernTest, AMalformedKeyByteIsLoggedWithoutItsValue)
{
    // One value that is not hex, one too long and one too short. The message holds no digit, so
    // the search for "7" below is a fair test.
    for (const char *value : {"Z9", "A5A5", "7"}) {
        // Settings are read when the window is built, so each value needs a new window, made after
        // the file is rewritten.
        tern.reset();
        std::ofstream("Heron.ini", std::ios::binary) << "[Reader]\r\nKeyByte=" << value << "\r\nAddress=127.0.0.1\r\n";
        tern = std::make_unique<Tern>();
        tern->show();
        EXPECT_EQ(log(), QStringLiteral("Heron.ini: [Reader] KeyByte is not two hex digits; the default key is used\n"))
            << value;
        EXPECT_FALSE(log().contains(QLatin1String(value))) << value;
        EXPECT_EQ(tern->SectorKey, (heron::Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})) << value;
    }
}

// A FIFO named Heron.ini would hold a blocking open for ever: the console
// comes up at once, on the defaults, and says why.
TEST_F(TernTest, ASettingsFileThatIsNoFileIsToldAndTheDefaultsUsed)
{
    tern.reset();
    // mkfifo fails if the name exists, and SetUp has already put a regular file there.
    std::filesystem::remove("Heron.ini");
    ASSERT_EQ(::mkfifo("Heron.ini", 0644), 0);
    tern = std::make_unique<Tern>();
    tern->show();
    EXPECT_EQ(log(), QStringLiteral("Heron.ini: not a regular file (a FIFO); the defaults are used\n"));
    EXPECT_EQ(w<QLineEdit>("TEXT_IP")->text(), QStringLiteral("192.168.1.200"));
    EXPECT_EQ(tern->SectorKey, (heron::Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(TernTest, APortThatIsNoTcpPortMakesNoAttempt)
{
    LoopbackServer srv;
    ASSERT_TRUE(srv.listening());
    const QString line = QStringLiteral("Socket error: the TCP port must be a whole number from 1 to 65535\n");
    // Covers both ends just outside the range, text that is no number, an empty box, an inner
    // blank, a sign, and a number too large for 32 bits.
    for (const char *text : {"0", "65536", "abc", "", "14 70", "-1470", "99999999999"}) {
        w<QPlainTextEdit>("TEXT_MAIN")->clear();
        setPort(QString::fromLatin1(text));
        click("CMD_CONNECT");
        // Compared with the whole log, so the error line stands alone and no "Connecting to" line
        // came before it.
        EXPECT_EQ(log(), line) << text;
        EXPECT_TRUE(idle()) << text;
        EXPECT_EQ(tern->SOCK.State(), SocketControl::sckClosed) << text;
    }
    QTest::qWait(50);
    EXPECT_TRUE(srv.peer.isNull());
}

TEST_F(TernTest, AFloodingReaderLeavesTheWindowUsable)
{
    LoopbackServer srv;
    connectTo(srv);
    qint64 handed = 0;
    int longArrivals = 0;
    // Listens to the same signal as the window and counts, beside the bytes, the arrivals of 13 or
    // more, which are the ones that add a UID line.
    QObject::connect(&tern->SOCK, &SocketControl::DataArrival, [&](qint64 n) {
        handed += n;
        longArrivals += n >= 13 ? 1 : 0;
    });
    const qsizetype total = 4 * 1024 * 1024;
    QByteArray flood(total, '\0');
    for (qsizetype i = 0; i < total; ++i)
        flood[i] = static_cast<char>(i % 253);
    srv.peer->write(flood);

    // Operator input is still handled while the reader floods.
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed > 0; }, kWaitMs));
    click("ReadCMD");
    ASSERT_TRUE(srv.waitReceived(7));
    EXPECT_EQ(srv.take(), Q({0x02, 0x00, 0x03, 0x38, 0x01, 0x01, 0x3B}));

    ASSERT_TRUE(QTest::qWaitFor([&] { return handed == total; }, 60000));
    // At most three characters for each shown byte; the 32 leave room for the closing note, such
    // as "... (4194304 bytes)" with 19 characters.
    EXPECT_LE(text1().size(), qsizetype(heron::kShownArrivalBytes * 3 + 32));
    const QStringList lines = log().split(QLatin1Char('\n'));
    // The three other pieces are the connecting line, the connected line and the empty line before
    // the first UID. The sum holds only while the log has dropped nothing, that is up to 9997 long
    // arrivals.
    EXPECT_EQ(lines.size() - 3, longArrivals);  // one UID line per long arrival
    EXPECT_LE(lines.size(), Tern::kMaxLogLines);

    click("CMD_CLOSE");
    EXPECT_TRUE(log().endsWith(QStringLiteral("Closed.\n")));
}

TEST_F(TernTest, ExitEndsTheConsoleWithoutAsking)
{
    LoopbackServer srv;
    connectTo(srv);
    click("CMD_EXIT");
    // Checked straight after the click, with the connection still open; a modal question would
    // have kept the click from returning.
    EXPECT_FALSE(tern->isVisible());
}

}  // namespace
