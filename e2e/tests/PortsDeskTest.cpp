// Card Desk Ports as an operator meets it: the real window on a private X
// server, two adapters standing in as ptys, COM1 mapped to the second, and
// Test pressed with real keys. Which device Test opened is read from the
// lines themselves: the open leaves a line raw, so a line left cooked was
// never opened.
#include "e2e/tests/XDesk.h"

#include "testsupport/PtyPair.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <termios.h>

using namespace e2e;

namespace {

using carddesk::testing::PtyPair;

// A line as a terminal program leaves it: canonical input and echo.
bool makeCooked(const PtyPair &line)
{
    termios t{};
    if (::tcgetattr(line.slaveFd(), &t) != 0)
        return false;
    t.c_lflag |= ICANON | ECHO;
    return ::tcsetattr(line.slaveFd(), TCSANOW, &t) == 0;
}

bool isRaw(const PtyPair &line)
{
    termios t{};
    return ::tcgetattr(line.slaveFd(), &t) == 0 && (t.c_lflag & ICANON) == 0;
}

TEST(PortsDesk, TestOpensTheChosenPortsDeviceUnlessAnotherIsTyped)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    const PtyPair first(PtyPair::Slave::Keep), second(PtyPair::Slave::Keep);
    ASSERT_TRUE(first.ok() && second.ok());
    const QDir home(desk.workDir());
    for (const char *sub : {"dev", "config/carddesk", "home", "etc"})
        ASSERT_TRUE(home.mkpath(QLatin1String(sub)));
    // The adapter listed first in the window is not the one COM1 maps.
    ASSERT_TRUE(QFile::link(QString::fromStdString(first.slavePath()), home.filePath(QStringLiteral("dev/ttyUSB0"))));
    ASSERT_TRUE(QFile::link(QString::fromStdString(second.slavePath()), home.filePath(QStringLiteral("dev/ttyUSB1"))));
    {
        QFile map(home.filePath(QStringLiteral("config/carddesk/ports.ini")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write("[Ports]\nCOM1=" + QFile::encodeName(home.filePath(QStringLiteral("dev/ttyUSB1"))) + "\n");
    }
    ASSERT_TRUE(makeCooked(first) && makeCooked(second));
    ASSERT_FALSE(isRaw(first) || isRaw(second));

    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("CARDDESK_SYSCONFDIR"), home.filePath(QStringLiteral("etc")));
    env.insert(QStringLiteral("CARDDESK_DEV_ROOT"), home.filePath(QStringLiteral("dev")));
    env.insert(QStringLiteral("CARDDESK_COM1"), QString());
    Program ports(desk, ProgramPath("carddesk-ports"), desk.workDir(), env);
    ASSERT_TRUE(ports.started());
    ASSERT_NE(desk.waitForWindow(ports.pid()), 0u) << "no window";

    // COM1 is chosen as the window opens; Test, by its Alt key.
    ASSERT_TRUE(desk.keys({QStringLiteral("alt+t")}));
    ASSERT_TRUE(WaitFor([&] { return isRaw(second); })) << "COM1's device was not tested";
    EXPECT_FALSE(isRaw(first)) << "the device listed first was opened as well";

    // A device typed into the box is what Test opens then.
    ASSERT_TRUE(desk.keys({QStringLiteral("alt+d"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(desk.type(QStringLiteral("ttyUSB0")));
    ASSERT_TRUE(desk.keys({QStringLiteral("alt+t")}));
    EXPECT_TRUE(WaitFor([&] { return isRaw(first); })) << "the typed device was not tested";
}

}  // namespace
