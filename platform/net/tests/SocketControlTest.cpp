/*
 * Drives SocketControl over real loopback connections, with signal spies counting the events it
 * raises. Client and test share one thread, so nothing is delivered until a wait runs the event
 * loop; checks placed directly after Connect or Close therefore see the state before any queued
 * event. The program has its own main because sockets and queued calls need a QCoreApplication.
 */
#include "platform/net/SocketControl.h"
#include "testsupport/LoopbackServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using carddesk::SocketControl;

namespace {

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 5000;

// The shared loopback server, checked to be listening.
struct LoopbackServer : carddesk::testing::LoopbackServer {
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    LoopbackServer() { EXPECT_TRUE(listening()); }
};

quint16 ClosedPort()
{
    const quint16 p = carddesk::testing::ClosedLoopbackPort();
    // Port 0 would be turned down as an invalid argument and never reach the refusal the caller
    // wants to see.
    EXPECT_NE(p, 0);
    return p;
}

// Spies record from their construction on, so this has to be created before Connect is called.
struct Events {
    explicit Events(SocketControl &sock)
        : connected(&sock, &SocketControl::ConnectEvent), closed(&sock, &SocketControl::CloseEvent),
          arrivals(&sock, &SocketControl::DataArrival), errors(&sock, &SocketControl::Error)
    {}
    QSignalSpy connected, closed, arrivals, errors;
};

TEST(SocketControl, ConnectsSendsEachByteAndTakesEveryByteOfAnArrival)
{
    LoopbackServer srv;
    SocketControl sock;
    Events ev(sock);
    EXPECT_EQ(sock.State(), SocketControl::sckClosed);
    sock.setRemoteHost(QStringLiteral("127.0.0.1"));
    sock.setRemotePort(srv.port());
    sock.Connect();
    // Only "not closed" is certain here: the attempt has started, but how far it has come is up to
    // the system.
    EXPECT_NE(sock.State(), SocketControl::sckClosed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ev.connected.count() == 1; }, kWaitMs));
    EXPECT_EQ(sock.State(), SocketControl::sckConnected);
    ASSERT_TRUE(srv.waitPeer());

    QByteArray all;
    // All 256 values go out one at a time, so a zero byte or one above 127 that was lost or
    // converted would show.
    for (int b = 0; b < 256; ++b) {
        all.append(static_cast<char>(b));
        ASSERT_TRUE(sock.SendData(static_cast<quint8>(b)));
    }
    ASSERT_TRUE(srv.waitReceived(256));
    EXPECT_EQ(srv.received, all);

    QString got;
    // TCP keeps no message borders: the 256 bytes may come in several arrivals, so the parts are
    // joined and the total is checked afterwards.
    QObject::connect(&sock, &SocketControl::DataArrival, [&](qint64 n) {
        QString part;
        sock.GetData(part, SocketControl::vbByte, n);
        EXPECT_EQ(part.size(), n);
        got += part;
    });
    srv.peer->write(all);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= 256; }, kWaitMs));
    ASSERT_EQ(got.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(got.at(b).unicode(), b);

    srv.peer->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ev.closed.count() == 1; }, kWaitMs));
    EXPECT_EQ(ev.errors.count(), 0);
    sock.Close();
    EXPECT_EQ(sock.State(), SocketControl::sckClosed);
}

TEST(SocketControl, RefusedConnectionIsOneErrorRaisedAfterConnectReturns)
{
    SocketControl sock;
    Events ev(sock);
    sock.setRemoteHost(QStringLiteral("127.0.0.1"));
    sock.setRemotePort(ClosedPort());
    sock.Connect();
    EXPECT_EQ(ev.errors.count(), 0);  // never from inside the call
    ASSERT_TRUE(QTest::qWaitFor([&] { return ev.errors.count() == 1; }, kWaitMs));
    EXPECT_EQ(ev.errors.at(0).at(0).toInt(), SocketControl::sckConnectionRefused);
    EXPECT_EQ(ev.errors.at(0).at(1).toString(), QStringLiteral("Connection refused"));
    EXPECT_EQ(sock.State(), SocketControl::sckError);
    sock.Close();
    EXPECT_EQ(sock.State(), SocketControl::sckClosed);
    // Leaves time for a late event to surface; without it the counts below would be read before
    // the loop had run again.
    QTest::qWait(50);
    EXPECT_EQ(ev.closed.count() + ev.connected.count(), 0);
    EXPECT_EQ(ev.errors.count(), 1);
}

TEST(SocketControl, PortOutsideTheTcpRangeIsAnErrorWithoutAttempt)
{
    LoopbackServer srv;
    // 0 and 65536 lie just outside the range on either side; the other two are further out.
    for (int port : {0, -1, 65536, 100000}) {
        SocketControl sock;
        Events ev(sock);
        sock.setRemoteHost(QStringLiteral("127.0.0.1"));
        sock.setRemotePort(port);
        sock.Connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ev.errors.count() == 1; }, kWaitMs)) << port;
        EXPECT_EQ(ev.errors.at(0).at(0).toInt(), SocketControl::sckInvalidArg);
        EXPECT_EQ(sock.State(), SocketControl::sckError);
    }
    // No client ever reached the server.
    EXPECT_TRUE(srv.peer.isNull());
}

TEST(SocketControl, NoHostAtAllIsAnErrorNotAHang)
{
    SocketControl sock;
    Events ev(sock);
    sock.setRemoteHost(QString());
    sock.setRemotePort(1470);
    sock.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ev.errors.count() == 1; }, kWaitMs));
    // The wording comes from Qt, so the test asks only that there is some.
    EXPECT_FALSE(ev.errors.at(0).at(1).toString().isEmpty());
    EXPECT_EQ(sock.State(), SocketControl::sckError);
    sock.Close();
    EXPECT_EQ(sock.State(), SocketControl::sckClosed);
}

TEST(SocketControl, SendDataWithoutConnectionQueuesNothing)
{
    SocketControl sock;
    EXPECT_FALSE(sock.SendData(quint8{0x02}));
    EXPECT_EQ(sock.State(), SocketControl::sckClosed);
}

TEST(SocketControl, CloseRightAfterConnectRaisesNothingOfThatConnection)
{
    LoopbackServer srv;
    SocketControl sock;
    Events ev(sock);
    sock.setRemoteHost(QStringLiteral("127.0.0.1"));
    sock.setRemotePort(srv.port());
    sock.Connect();
    // No event loop runs between the two calls, so whatever Connect queued is still pending when
    // Close moves the generation on.
    sock.Close();
    EXPECT_EQ(sock.State(), SocketControl::sckClosed);
    // Whatever the server saw of it, it ends; the owner hears nothing.
    (void)QTest::qWaitFor([&] { return !srv.peer.isNull() && srv.peer->state() == QAbstractSocket::UnconnectedState; },
                          1000);
    QTest::qWait(50);
    EXPECT_EQ(ev.connected.count() + ev.closed.count() + ev.errors.count() + ev.arrivals.count(), 0);
}

TEST(SocketControl, AMegabyteArrivesInBoundedSlicesWithNothingLost)
{
    LoopbackServer srv;
    SocketControl sock;
    sock.setRemoteHost(QStringLiteral("127.0.0.1"));
    sock.setRemotePort(srv.port());
    QByteArray got;
    qint64 largest = 0;
    QObject::connect(&sock, &SocketControl::DataArrival, [&](qint64 n) {
        // Records the biggest announced arrival, for the check against the slice limit at the end.
        largest = std::max(largest, n);
        got += sock.GetBytes(n);
    });
    sock.Connect();
    ASSERT_TRUE(srv.waitPeer());
    // 1 << 20 is 1048576 bytes, or 16 slices of 65536, so the transfer cannot fit in one arrival.
    QByteArray big(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern so that slices differ. Byte
    // 0 is 0 but byte 65536 is 5 (261 & 0xFF), so a lost or swapped slice breaks the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    srv.peer->write(big);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= big.size(); }, 20000));
    EXPECT_EQ(got, big);
    EXPECT_LE(largest, SocketControl::kReadSlice);
}

}  // namespace

int main(int argc, char **argv)
{
    // Has to exist before the tests run, as they wait on its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
