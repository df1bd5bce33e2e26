// A newcomer's first card: Sorrel started as its menu entry starts it,
// through the launcher, with COM1 mapped in the user's port map to a stable
// name that leads to the encoder's line. Real keys press Open, Write and
// EXIT; the frame must reach the line and Info.ini must land in the per-user
// working folder, not in the folder the program was started from.
#include "e2e/tests/XDesk.h"

#include "testsupport/PtyPair.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// The command line of a desktop entry's Exec key (ours carry no field codes).
QStringList ExecOf(const QString &desktopFile)
{
    QFile f(desktopFile);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return {};
}

TEST(FirstCard, SorrelFromItsMenuEntryWritesACardAndKeepsInfoIniInTheUsersFolder)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    const QStringList exec = ExecOf(QStringLiteral(CARDDESK_DESKTOP_DIR "/org.carddesk.Sorrel.desktop"));
    ASSERT_EQ(exec, (QStringList{QStringLiteral("carddesk-launch"), QStringLiteral("sorrel")}));

    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    carddesk::testing::PtyPair line;
    ASSERT_TRUE(line.ok());
    const QDir home(desk.workDir());
    // The user's map names the encoder by a stable link, as carddesk-ports
    // stores a by-id name.
    const QString byId = home.filePath(QStringLiteral("by-id/usb-Encoder_1234-if00-port0"));
    for (const char *sub : {"by-id", "config/carddesk", "home", "data", "etc", "started-here"})
        ASSERT_TRUE(home.mkpath(QLatin1String(sub)));
    ASSERT_TRUE(QFile::link(QString::fromStdString(line.slavePath()), byId));
    {
        QFile map(home.filePath(QStringLiteral("config/carddesk/ports.ini")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write("[Ports]\nCOM1=" + QFile::encodeName(byId) + "\n");
    }

    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("CARDDESK_SYSCONFDIR"), home.filePath(QStringLiteral("etc")));
    // An empty variable leaves COM1 to the maps, whatever the test runner had.
    env.insert(QStringLiteral("CARDDESK_COM1"), QString());

    Program sorrel(desk, ProgramPath(exec[0].toLatin1().constData()), home.filePath(QStringLiteral("started-here")),
                   env, exec.mid(1));
    ASSERT_TRUE(sorrel.started());
    // The launcher replaces itself with the program: the process started is
    // the one whose window shows.
    ASSERT_NE(desk.waitForWindow(sorrel.pid()), 0u) << "no window";
    // Write has the focus at start; Open is two stops on; back to Write.
    // Keys are handled in order, so the port is open before Write comes.
    ASSERT_TRUE(desk.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return"),
                           QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("Return")}));
    EXPECT_EQ(line.readMasterBytes(7, std::chrono::seconds(20), carddesk::testing::PtyPair::Events::Wait).toHex(' '),
              QByteArray("66 99 00 00 00 00 00"));

    // EXIT is the stop after Write.
    ASSERT_TRUE(desk.keys({QStringLiteral("Tab"), QStringLiteral("Return")}));
    ASSERT_TRUE(sorrel.process().waitForFinished(20000)) << "EXIT did not end it";

    QFile info(home.filePath(QStringLiteral("data/carddesk/sorrel/Info.ini")));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly)) << "no Info.ini in the per-user folder";
    const QByteArray text = info.readAll();
    EXPECT_TRUE(text.contains("port=00000001")) << text.constData();
    EXPECT_TRUE(text.contains("port2=00001")) << text.constData();
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("started-here/Info.ini"))));
}

}  // namespace
