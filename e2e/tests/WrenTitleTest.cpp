// Wren's caption is designed empty, and the window manager must read it so:
// both names of its window (the old one and the UTF-8 one a manager reads
// first) are empty under a real manager, not the program's name.
#include "e2e/tests/XDesk.h"
#include "testsupport/PtyPair.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

// xprop's line for one property of the window.
QString PropertyLine(const XDesk &desk, unsigned long window, const QString &property)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desk.display());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(WrenTitle, TheWindowManagerReadsBothNamesEmpty)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "not installed: xprop (scripts/setup installs it)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    carddesk::testing::PtyPair line;
    ASSERT_TRUE(line.ok());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), desk.workDir() + QStringLiteral("/config"));
    extra.insert(QStringLiteral("XDG_DATA_HOME"), desk.workDir() + QStringLiteral("/data"));
    Program wren(desk, ProgramPath("wren"), desk.workDir(), extra);
    ASSERT_TRUE(wren.started());
    const unsigned long w = desk.waitForWindow(wren.pid());
    ASSERT_NE(w, 0u) << "no window";
    // The manager keeps the name it shows in a property of its own: once it
    // has set that, it has read the window's names.
    ASSERT_TRUE(WaitFor(
        [&] { return PropertyLine(desk, w, QStringLiteral("_NET_WM_VISIBLE_NAME")).contains(QLatin1Char('=')); }));
    const struct {
        const char *property;
        const char *reads;
    } names[] = {
        {"WM_NAME", "WM_NAME(STRING) ="},
        {"_NET_WM_NAME", "_NET_WM_NAME(UTF8_STRING) ="},
        {"_NET_WM_VISIBLE_NAME", "_NET_WM_VISIBLE_NAME(UTF8_STRING) ="},
    };
    for (const auto &n : names)
        EXPECT_EQ(PropertyLine(desk, w, QLatin1String(n.property)), QLatin1String(n.reads)) << n.property;
}

}  // namespace
