// The simulator as the console meets it: a separate process on loopback,
// spoken to through the console's own socket component.

#include "platform/net/SocketControl.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

using carddesk::SocketControl;

namespace {

constexpr int kWaitMs = 10000;

// Takes ints so that values above 0x7F can be listed without a narrowing error where char is
// signed; the cast keeps one byte of each.
QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

QString SimBinary()
{
    // A non-empty environment variable wins over the path compiled into the test.
    const QString dir = qEnvironmentVariable("CARDDESK_BIN_DIR");
    return dir.isEmpty() ? QStringLiteral(READER_SIM_PATH) : dir + QStringLiteral("/reader-sim");
}

TEST(ReaderSimProcess, AnswersTheConsoleSwitchesCardsAndStopsOnSigterm)
{
    const QString bin = SimBinary();
    QProcess sim;
    // Port 0 lets the system pick a free port, so the test cannot clash with another listener; the
    // real number is read from the first output line. The first UID is the card on the reader at
    // the start.
    sim.start(bin, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--uid"), QStringLiteral("0A0B0C0D"),
                    QStringLiteral("--uid"), QStringLiteral("E1E2E3E4")});
    ASSERT_TRUE(sim.waitForStarted(kWaitMs)) << bin.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, kWaitMs));
    const QString first = QString::fromLatin1(sim.readLine()).trimmed();
    const auto m = QRegularExpression(QStringLiteral("^LISTENING 127\\.0\\.0\\.1:(\\d+)$")).match(first);
    ASSERT_TRUE(m.hasMatch()) << first.toStdString();

    SocketControl sock;
    QByteArray arrivals;
    QList<qint64> sizes;
    QObject::connect(&sock, &SocketControl::DataArrival, [&](qint64 n) {
        sizes.append(n);
        arrivals += sock.GetBytes(n);
    });
    sock.setRemoteHost(QStringLiteral("127.0.0.1"));
    sock.setRemotePort(m.captured(1).toInt());
    sock.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sock.State() == SocketControl::sckConnected; }, kWaitMs));

    // Two complete frames back to back. Each ends with the XOR of the bytes after 0x02:
    // 00^02^31^52 = 61 and 00^02^32^93 = A3.
    const QByteArray request = B({0x02, 0x00, 0x02, 0x31, 0x52, 0x61, 0x02, 0x00, 0x02, 0x32, 0x93, 0xA3});
    const auto requestAndTakeUid = [&]() -> QByteArray {
        arrivals.clear();
        sizes.clear();
        // Sent one byte at a time, so the simulator has to put the frames together from the
        // stream.
        for (char c : request)
            sock.SendData(static_cast<quint8>(c));
        // The replies are 7 and 9 bytes long, 16 together. The last five are the UID and its check
        // byte. A timeout returns an empty array, which fails the caller's comparison.
        if (!QTest::qWaitFor([&] { return arrivals.size() >= 16; }, kWaitMs))
            return {};
        EXPECT_EQ(sizes.size(), 1);  // the two replies leave as one write
        return arrivals.mid(arrivals.size() - 5, 4);
    };
    EXPECT_EQ(requestAndTakeUid(), B({0x0A, 0x0B, 0x0C, 0x0D}));

    sim.write("card 2\n");
    // Waiting for this output proves the switch has happened; a request sent earlier could still
    // be answered with the first card.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.readAll().contains("UID E1 E2 E3 E4"); }, kWaitMs));
    EXPECT_EQ(requestAndTakeUid(), B({0xE1, 0xE2, 0xE3, 0xE4}));

    // A frame with a wrong check byte gets an error reply, not silence.
    arrivals.clear();
    for (int c : {0x02, 0x00, 0x01, 0x2D, 0x00})
        sock.SendData(static_cast<quint8>(c));
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals.size() >= 5; }, kWaitMs));
    EXPECT_EQ(arrivals, B({0x02, 0x00, 0x01, 0x12, 0x13}));

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(kWaitMs));
    // QProcess reports CrashExit for a process that a signal killed, so a normal exit with code 0
    // means SIGTERM was handled.
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sock.State() != SocketControl::sckConnected; }, kWaitMs));
}

// A deck named on the command line that is a FIFO is refused at once, not
// waited on until something writes into it.
TEST(ReaderSimProcess, ADeckThatIsNoRegularFileIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("deck"));
    // Opening a FIFO for reading normally blocks until a writer opens it, and here none ever does.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QProcess sim;
    sim.start(SimBinary(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cards"), fifo});
    ASSERT_TRUE(sim.waitForStarted(kWaitMs));
    const bool ended = sim.waitForFinished(kWaitMs);
    // Must come before the ASSERT, which leaves the test at once on failure.
    if (!ended)
        sim.kill();
    ASSERT_TRUE(ended) << "the simulator waited on the FIFO";
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_TRUE(sim.readAllStandardError().contains("it is a FIFO, not a regular file"));
}

}  // namespace

int main(int argc, char **argv)
{
    // QProcess and the socket report through the event loop that qWaitFor runs, which needs an
    // application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
