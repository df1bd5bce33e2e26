// A notice that does not wait, as the operator meets it under a window
// manager that keeps new windows from stealing the focus: Sorrel's box about
// a vanished encoder must open over the dialog, belong to it, and leave the
// keyboard in the number box the operator is typing in.
#include "e2e/tests/XDesk.h"
#include "testsupport/PtyPair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace e2e;
using carddesk::testing::PtyPair;

namespace {

// One X property of a window as xprop prints it ("NAME(TYPE) = VALUE").
QString Property(const XDesk &desk, const QStringList &target, const char *name)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desk.display());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xprop"), target + QStringList{QLatin1String(name)});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// The window ids in a property's value, in order.
std::vector<unsigned long> WindowIds(const QString &value)
{
    std::vector<unsigned long> ids;
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(value); it.hasNext();)
        ids.push_back(it.next().captured().toULong(nullptr, 16));
    return ids;
}

// Whether another open file of the line holds its lock: Sorrel's open takes
// one, and as root the exclusive-use flag alone would not show it.
bool LineHeld(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

TEST(SorrelNotice, LostEncoderBoxOpensOverTheDialogAndLeavesTheKeyboard)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "not installed: xprop (scripts/setup installs it)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    // Kept: the line's number is not handed to another pty while Sorrel
    // waits for its encoder.
    PtyPair line{PtyPair::Slave::Keep};
    ASSERT_TRUE(line.ok());
    {
        QFile ini(desk.workDir() + QStringLiteral("/Info.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[nNum]\r\nport=1\r\nport2=00007\r\n[nNum2]\r\nnum=0000000001\r\n");
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    Program sorrel(desk, ProgramPath("sorrel"), desk.workDir(), extra);
    ASSERT_TRUE(sorrel.started());
    const unsigned long dialog = desk.waitForWindow(sorrel.pid());
    ASSERT_NE(dialog, 0u) << "no window";

    // Write has the focus at start; Open is two stops on.
    ASSERT_TRUE(desk.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
    ASSERT_TRUE(WaitFor([&] { return LineHeld(line.slavePath()); })) << "Open did not take the line";
    // Port, then the decimal number: the operator starts typing a number.
    ASSERT_TRUE(desk.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(desk.type(QStringLiteral("123")));

    line.closeMaster();  // the encoder is pulled
    unsigned long box = 0;
    ASSERT_TRUE(WaitFor([&] {
        const auto found = desk.xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                         QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                         QString::number(sorrel.pid()), QStringLiteral("--name"),
                                         QStringLiteral("^Application Error$")});
        box = found ? found->trimmed().split('\n').value(0).toULong() : 0;
        return box != 0;
    })) << "no box about the lost encoder";
    const auto name = desk.xdotool({QStringLiteral("getwindowname"), QString::number(box)});
    ASSERT_TRUE(name);
    EXPECT_EQ(name->trimmed(), "Application Error");

    // It belongs to the dialog.
    const std::vector<unsigned long> owner = WindowIds(
        Property(desk, {QStringLiteral("-id"), QString::number(box)}, "WM_TRANSIENT_FOR"));
    ASSERT_EQ(owner.size(), 1u);
    EXPECT_EQ(owner[0], dialog);

    // The window manager stacks it above the dialog (the list runs bottom
    // to top), once it has placed it.
    std::vector<unsigned long> stacking;
    const auto boxAboveDialog = [&] {
        stacking = WindowIds(Property(desk, {QStringLiteral("-root")}, "_NET_CLIENT_LIST_STACKING"));
        const auto d = std::find(stacking.begin(), stacking.end(), dialog);
        const auto b = std::find(stacking.begin(), stacking.end(), box);
        return d != stacking.end() && b != stacking.end() && b > d;
    };
    EXPECT_TRUE(WaitFor(boxAboveDialog, 5000))
        << Property(desk, {QStringLiteral("-root")}, "_NET_CLIENT_LIST_STACKING").toStdString();

    // Readable where it is: wholly on the screen, and beside the dialog,
    // hiding none of its fields.
    const auto geometryOf = [&](unsigned long window) {
        const auto out = desk.xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)});
        const QRegularExpressionMatch at =
            QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(out ? QString::fromLatin1(*out) : QString());
        return at.hasMatch() ? QRect(at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt(),
                                     at.captured(4).toInt())
                             : QRect();
    };
    // Once the window manager has taken the box's final place.
    QRect boxRect;
    const QRect dialogRect = geometryOf(dialog);
    WaitFor(
        [&] {
            boxRect = geometryOf(box);
            return boxRect.isValid() && !boxRect.intersects(dialogRect);
        },
        5000);
    ASSERT_TRUE(boxRect.isValid());
    ASSERT_TRUE(dialogRect.isValid());
    EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(boxRect)) << boxRect.x() << "," << boxRect.y();
    EXPECT_FALSE(boxRect.intersects(dialogRect))
        << "box at " << boxRect.x() << "," << boxRect.y() << ", dialog at " << dialogRect.x() << "," << dialogRect.y();

    // The keyboard stayed with the dialog, in the number box: what the
    // operator types next goes on the number.
    const auto active = desk.xdotool({QStringLiteral("getactivewindow")});
    ASSERT_TRUE(active);
    EXPECT_EQ(active->trimmed().toULong(), dialog);
    ASSERT_TRUE(desk.type(QStringLiteral("45")));

    const QImage shot = desk.screenshot();
    ASSERT_FALSE(shot.isNull());
    const QString shotPath = QDir::current().filePath(QStringLiteral("sorrel-lost-notice.png"));
    EXPECT_TRUE(shot.save(shotPath)) << shotPath.toStdString();
    // The box is drawn there: its area is not one flat colour.
    const QImage boxArea = shot.copy(boxRect);
    bool drawn = false;
    for (int y = 0; y < boxArea.height() && !drawn; ++y)
        for (int x = 0; x < boxArea.width() && !drawn; ++x)
            drawn = boxArea.pixel(x, y) != boxArea.pixel(0, 0);
    EXPECT_TRUE(drawn) << "nothing drawn where the box is; see " << shotPath.toStdString();

    // Told to end, Sorrel saves what the number box holds: the digits typed
    // after the box came went there.
    sorrel.process().terminate();
    ASSERT_TRUE(sorrel.process().waitForFinished(20000));
    QFile ini(desk.workDir() + QStringLiteral("/Info.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    EXPECT_TRUE(saved.contains("port=12345")) << saved.constData();
}

}  // namespace
