// Each program as an operator meets it: the built binary on an X server with
// a window manager, driven by real key and pointer events, with the bytes
// checked where the encoder or the reader would see them. The window tests
// drive the widgets with synthetic events; these catch what only a real
// keyboard, pointer and window manager bring (Delete carrying a character,
// focus, default buttons, window placement).
#include "e2e/tests/XDesk.h"
#include "testsupport/PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Places in the windows, in pixels from the window's top left: the controls'
// design places in twips divided by 15, their centres.
struct Spot {
    int x;
    int y;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
        desk = std::make_unique<XDesk>();
        ASSERT_TRUE(desk->ok()) << desk->why().toStdString();
        ASSERT_TRUE(line.ok());
    }

    QProcessEnvironment comEnvironment() const
    {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
        return extra;
    }

    bool click(unsigned long w, Spot s) { return desk->click(w, s.x, s.y); }

    // The encoder's end of the line; only the program holds the slave, so the
    // line ends when the program lets go of it.
    QByteArray readLine(qsizetype n)
    {
        return line.readMasterBytes(n, std::chrono::seconds(20), carddesk::testing::PtyPair::Events::Wait);
    }

    std::unique_ptr<XDesk> desk;
    carddesk::testing::PtyPair line;
};

QByteArray frame(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Finch: open the port with the pointer, type a number, take its first
// digit away with a real Delete key, type another and click Write.
TEST_F(EndToEnd, FinchDeleteKeyAndWrite)
{
    const Spot cmdPort{188, 44}, txtSend{200, 82}, cmdSend{316, 81};
    Program finch(*desk, ProgramPath("finch"), desk->workDir(), comEnvironment());
    ASSERT_TRUE(finch.started());
    const unsigned long w = desk->waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";

    ASSERT_TRUE(click(w, cmdPort));
    ASSERT_TRUE(click(w, txtSend));
    // Eleven digits: the box stops at ten, so only a working Delete makes
    // room for the A.
    ASSERT_TRUE(desk->type(QStringLiteral("01234567890")));
    ASSERT_TRUE(desk->keys({QStringLiteral("Home"), QStringLiteral("Delete")}));
    ASSERT_TRUE(desk->type(QStringLiteral("a")));
    ASSERT_TRUE(click(w, cmdSend));
    EXPECT_EQ(readLine(7).toHex(' '), frame("6699A123456789").toHex(' '));
}

// Linnet: port 1 is open from the start; Write sends and logs the number.
TEST_F(EndToEnd, LinnetWriteSendsAndLogs)
{
    // Linnet logs beside its executable: a copy in a folder of the test's.
    const QString folder = desk->workDir() + QStringLiteral("/linnet-bin");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/linnet");
    ASSERT_TRUE(QFile::copy(ProgramPath("linnet"), copy));
    const Spot txtSend{156, 44}, cmdSend{284, 44};
    {
        Program linnet(*desk, copy, desk->workDir(), comEnvironment());
        ASSERT_TRUE(linnet.started());
        const unsigned long w = desk->waitForWindow(linnet.pid());
        ASSERT_NE(w, 0u) << "no window";
        ASSERT_TRUE(click(w, txtSend));
        ASSERT_TRUE(desk->type(QStringLiteral("0a1b2c3d4e")));
        ASSERT_TRUE(click(w, cmdSend));
        EXPECT_EQ(readLine(7).toHex(' '), frame("66990A1B2C3D4E").toHex(' '));
        // Enter in the number box presses Write too. (Ctrl+A is a control
        // character the key filter drops: the box is emptied from its end.)
        ASSERT_TRUE(click(w, txtSend));
        QStringList erase{QStringLiteral("End")};
        for (int i = 0; i < 10; ++i)
            erase << QStringLiteral("BackSpace");
        ASSERT_TRUE(desk->keys(erase));
        ASSERT_TRUE(desk->type(QStringLiteral("FFFFFFFFFF")));
        ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
        EXPECT_EQ(readLine(7).toHex(' '), frame("6699FFFFFFFFFF").toHex(' '));
    }
    QFile log(folder + QStringLiteral("/Temp.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("0A1B2C3D4E\r\nFFFFFFFFFF\r\n"));
}

// Wren: DEC mode, type a number, click Write; the box is padded as the
// focus leaves it and the seven bytes go out.
TEST_F(EndToEnd, WrenDecNumberWrite)
{
    Program wren(*desk, ProgramPath("wren"), desk->workDir(), comEnvironment());
    ASSERT_TRUE(wren.started());
    const unsigned long w = desk->waitForWindow(wren.pid());
    ASSERT_NE(w, 0u) << "no window";
    // The controls sit under the menu bar, whose height the font decides:
    // they are placed from the window's bottom, where the client area ends.
    const QSize size = desk->windowSize(w);
    ASSERT_TRUE(size.isValid());
    const int top = size.height() - 4740 / 15;
    ASSERT_TRUE(click(w, Spot{132, top + 32}));
    ASSERT_TRUE(desk->type(QStringLiteral("12345")));
    ASSERT_TRUE(click(w, Spot{104, top + 72}));
    EXPECT_EQ(readLine(7).toHex(' '), frame("66990000003039").toHex(' '));
}

// Sorrel with the keyboard alone, as its dialog is laid out by its font:
// Tab to Open and press it, type the number, Tab round to Write and press
// it; the number is stepped and saved on the way out.
TEST_F(EndToEnd, SorrelKeyboardWriteAndSave)
{
    {
        QFile ini(desk->workDir() + QStringLiteral("/Info.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[nNum]\r\nport=1\r\nport2=00007\r\n[nNum2]\r\nnum=0000000001\r\n");
    }
    Program sorrel(*desk, ProgramPath("sorrel"), desk->workDir(), comEnvironment());
    ASSERT_TRUE(sorrel.started());
    const unsigned long w = desk->waitForWindow(sorrel.pid());
    ASSERT_NE(w, 0u) << "no window";
    // Write has the focus at start; Open is two stops on.
    ASSERT_TRUE(desk->keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
    // Port, then the decimal number.
    ASSERT_TRUE(desk->keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(desk->type(QStringLiteral("12345678")));
    // Count, Hex Number, then round to Write.
    ASSERT_TRUE(
        desk->keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
    EXPECT_EQ(readLine(7).toHex(' '), frame("66990000BC614E").toHex(' '));

    // EXIT is the stop after Write.
    ASSERT_TRUE(desk->keys({QStringLiteral("Tab"), QStringLiteral("Return")}));
    ASSERT_TRUE(sorrel.process().waitForFinished(20000)) << "EXIT did not end it";
    QFile ini(desk->workDir() + QStringLiteral("/Info.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("port=12345679")) << text.constData();
    EXPECT_TRUE(text.contains("port2=00008")) << text.constData();
    EXPECT_TRUE(text.contains("num=0000BC614E")) << text.constData();
}

// Heron: type the reader's port, click CONNECT and a command button; the
// frames reach a reader listening on loopback.
TEST_F(EndToEnd, HeronButtonsPutFramesOnTheWire)
{
    QTcpServer reader;
    ASSERT_TRUE(reader.listen(QHostAddress::LocalHost, 0));
    {
        QFile ini(desk->workDir() + QStringLiteral("/Heron.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Reader]\r\nKeyByte=A5\r\nAddress=127.0.0.1\r\n");
    }
    Program heron(*desk, ProgramPath("heron"), desk->workDir());
    ASSERT_TRUE(heron.started());
    const unsigned long w = desk->waitForWindow(heron.pid());
    ASSERT_NE(w, 0u) << "no window";

    const Spot textPort{468, 89}, connect{468, 124}, requestButton{320, 222}, resetButton{376, 222};
    ASSERT_TRUE(click(w, textPort));
    ASSERT_TRUE(desk->keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
    ASSERT_TRUE(desk->type(QString::number(reader.serverPort())));
    ASSERT_TRUE(click(w, connect));
    ASSERT_TRUE(reader.waitForNewConnection(20000)) << "CONNECT reached no reader";
    QTcpSocket *peer = reader.nextPendingConnection();
    ASSERT_NE(peer, nullptr);

    QByteArray got;
    const auto receive = [&](int n, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (got.size() < n && !deadline.hasExpired()) {
            peer->waitForReadyRead(100);
            got += peer->readAll();
        }
    };
    // The console takes a button for a command only once it has handled its
    // own side of the connection; a press before that sends nothing at all
    // (and says so in its log), so it is simply pressed again.
    const QByteArray request = frame("0200023152610200023293A3");
    for (int press = 0; press < 10 && got.isEmpty(); ++press) {
        ASSERT_TRUE(click(w, requestButton));
        receive(static_cast<int>(request.size()), 3000);
    }
    receive(static_cast<int>(request.size()), 20000);
    ASSERT_EQ(got.left(request.size()).toHex(' '), request.toHex(' '));
    // A late echo of a repeated press is the same frame again.
    got.remove(0, request.size());
    ASSERT_TRUE(click(w, resetButton));
    const QByteArray resetFrame = frame("0200012D2C");
    const QDeadlineTimer deadline(20000);
    while (!got.endsWith(resetFrame) && !deadline.hasExpired())
        receive(static_cast<int>(got.size()) + 1, 500);
    while (got.startsWith(request))
        got.remove(0, request.size());
    EXPECT_EQ(got.toHex(' '), resetFrame.toHex(' '));
}

}  // namespace

int main(int argc, char **argv)
{
    // The loopback reader's sockets need an application object; nothing is shown.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
