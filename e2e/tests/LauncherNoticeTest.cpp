// The launcher as the menu starts it: no terminal, so its errors must show
// in a box when there is a display, and still reach stderr when there is not.
#include "e2e/tests/XDesk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// A data folder that cannot be made: its parent is a plain file. (The tests
// may run as root, for whom no permission bit would stop mkdir.)
QString UnusableDataHome(const QTemporaryDir &dir)
{
    QFile file(dir.filePath(QStringLiteral("file")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    return dir.filePath(QStringLiteral("file/data"));
}

TEST(LauncherNotice, WithoutADisplayTheErrorGoesToStderrAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = UnusableDataHome(dir);
    ASSERT_FALSE(data.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(ProgramPath("carddesk-launch"), {QStringLiteral("sorrel")});
    ASSERT_TRUE(launcher.waitForFinished(20000)) << "the launcher waited for something";
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(launcher.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("carddesk-launch: cannot create the working folder ") + data +
                             QStringLiteral("/carddesk/sorrel: Not a directory")))
        << err.toStdString();
}

TEST(LauncherNotice, WithADisplayTheErrorIsShownInABox)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = UnusableDataHome(dir);
    ASSERT_FALSE(data.isEmpty());
    QProcessEnvironment env = desk.environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(ProgramPath("carddesk-launch"), {QStringLiteral("sorrel")});
    ASSERT_TRUE(launcher.waitForStarted(10000));

    unsigned long box = 0;
    const QDeadlineTimer deadline(30000);
    while (box == 0 && !deadline.hasExpired() && launcher.state() == QProcess::Running) {
        const auto found = desk.xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                         QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QStringLiteral("^carddesk-launch$")});
        box = found ? found->trimmed().split('\n').value(0).toULong() : 0;
        if (box == 0)
            QThread::msleep(100);
    }
    ASSERT_NE(box, 0u) << "no box; the launcher said: " << launcher.readAllStandardError().constData();
    EXPECT_EQ(launcher.state(), QProcess::Running) << "the launcher waits for the operator";

    const QImage shot = desk.screenshot();
    ASSERT_FALSE(shot.isNull());
    const QString shotPath = QDir::current().filePath(QStringLiteral("launcher-notice.png"));
    EXPECT_TRUE(shot.save(shotPath)) << shotPath.toStdString();

    // The operator presses OK (Enter on the box): the launcher ends, failed,
    // with the same words on stderr.
    desk.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(box)});
    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    ASSERT_TRUE(launcher.waitForFinished(20000)) << "the box did not close";
    EXPECT_EQ(launcher.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(launcher.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("cannot create the working folder"))) << err.toStdString();
}

}  // namespace
