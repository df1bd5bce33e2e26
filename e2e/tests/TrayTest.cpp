// Finch and Linnet in a real notification area: an XEmbed host under the
// window manager takes the icon when the window is minimised, and the
// operator brings the window back with the icon or with its menu, over and
// over. A host that takes the icon and never shows it must not cost the
// window: with nothing on the screen to click, the window comes back.
#include "e2e/tests/XDesk.h"
#include "testsupport/PtyPair.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

using namespace e2e;

namespace {

// The window manager's record of a top-level window.
enum class WmState { Withdrawn, Normal, Iconic, Unknown };

WmState WmStateOf(const XDesk &desk, unsigned long window)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desk.display());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_STATE")});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return WmState::Unknown;
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    if (out.contains(QLatin1String("not found")))
        return WmState::Withdrawn;
    if (out.contains(QLatin1String("window state: Normal")))
        return WmState::Normal;
    if (out.contains(QLatin1String("window state: Iconic")))
        return WmState::Iconic;
    return WmState::Unknown;
}

// A notification-area host run for one case; ended when dropped.
class TrayHost {
public:
    TrayHost(const XDesk &desk, const QString &program, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk.display());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(desk.workDir() + QStringLiteral("/tray.log"));
        m_process.start(program, args);
        m_started = m_process.waitForStarted(10000);
    }
    ~TrayHost()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() const { return m_started; }
    // Waits for a line of the host's standard output that starts so.
    bool waitForLine(const QByteArray &start, int timeoutMs = 20000)
    {
        return WaitFor(
            [&] {
                m_process.waitForReadyRead(100);
                m_out += m_process.readAllStandardOutput();
                for (const QByteArray &line : m_out.split('\n'))
                    if (line.startsWith(start))
                        return true;
                return false;
            },
            timeoutMs);
    }

private:
    QProcess m_process;
    QByteArray m_out;
    bool m_started = false;
};

class TrayTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        const QString missing = MissingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
        for (const char *tool : {"trayer", "xprop"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << "not installed: " << tool << " (scripts/setup installs it)";
        desk = std::make_unique<XDesk>();
        ASSERT_TRUE(desk->ok()) << desk->why().toStdString();
        ASSERT_TRUE(line.ok());
    }

    // The program of the case, started with its window up and active.
    void start()
    {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
        extra.insert(QStringLiteral("XDG_CONFIG_HOME"), desk->workDir() + QStringLiteral("/config"));
        extra.insert(QStringLiteral("XDG_DATA_HOME"), desk->workDir() + QStringLiteral("/data"));
        program = std::make_unique<Program>(*desk, ProgramPath(GetParam()), desk->workDir(), extra);
        ASSERT_TRUE(program->started());
        window = desk->waitForWindow(program->pid());
        ASSERT_NE(window, 0u) << "no window";
    }

    // The program's windows on the screen other than its main one: the
    // icon in the notification area, then its menu.
    QList<unsigned long> otherWindowsShown() const
    {
        QList<unsigned long> others;
        const auto found = desk->xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(program->pid())});
        if (!found)
            return others;
        for (const QByteArray &id : found->trimmed().split('\n')) {
            const unsigned long w = id.toULong();
            if (w != 0 && w != window)
                others << w;
        }
        return others;
    }

    // Minimises through the window manager and waits for the window to give
    // way to its icon; the icon's window.
    unsigned long minimiseToIcon()
    {
        if (!desk->xdotool({QStringLiteral("windowminimize"), QString::number(window)}))
            return 0;
        unsigned long icon = 0;
        const bool hidden = WaitFor([&] {
            const QList<unsigned long> others = otherWindowsShown();
            icon = others.size() == 1 ? others.first() : 0;
            return icon != 0 && WmStateOf(*desk, window) == WmState::Withdrawn;
        });
        return hidden ? icon : 0;
    }

    // The window is back on the screen, in the normal state, with the
    // keyboard, and its icon is gone.
    bool backWithoutIcon()
    {
        const bool back = WaitFor(
            [&] { return WmStateOf(*desk, window) == WmState::Normal && otherWindowsShown().isEmpty(); });
        return back && desk->waitForWindow(program->pid()) == window;
    }

    std::unique_ptr<XDesk> desk;
    carddesk::testing::PtyPair line;
    std::unique_ptr<Program> program;
    unsigned long window = 0;
};

// A real notification area: a panel at the screen's top right.
std::unique_ptr<TrayHost> StartTrayer(const XDesk &desk)
{
    auto tray = std::make_unique<TrayHost>(desk, QStringLiteral("trayer"),
                                           QStringList{QStringLiteral("--edge"), QStringLiteral("top"),
                                                       QStringLiteral("--align"), QStringLiteral("right"),
                                                       QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                                       QStringLiteral("--width"), QStringLiteral("100"),
                                                       QStringLiteral("--height"), QStringLiteral("24"),
                                                       QStringLiteral("--SetDockType"), QStringLiteral("true"),
                                                       QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!tray->started())
        return nullptr;
    // The host's panel is up once it took the notification area.
    const bool up = WaitFor([&] {
        const auto found = desk.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--class"), QStringLiteral("trayer")});
        return found && !found->trimmed().isEmpty();
    });
    return up ? std::move(tray) : nullptr;
}

TEST_P(TrayTest, ComesBackByTheIconAndByItsMenuTwiceOver)
{
    const std::unique_ptr<TrayHost> tray = StartTrayer(*desk);
    ASSERT_NE(tray, nullptr) << "trayer did not come up";
    ASSERT_NO_FATAL_FAILURE(start());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // By the icon. A press that is let go away from the icon does
        // nothing; the release over it brings the window back.
        unsigned long icon = minimiseToIcon();
        ASSERT_NE(icon, 0u) << "the window was not hidden behind an icon on the screen";
        const QString id = QString::number(icon);
        ASSERT_TRUE(
            desk->xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("--sync"),
                           QStringLiteral("11"), QStringLiteral("11"), QStringLiteral("mousedown"), QStringLiteral("1"),
                           QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("500"),
                           QStringLiteral("400"), QStringLiteral("mouseup"), QStringLiteral("1")}));
        // The menu of a right click shows that the program has taken the
        // left press and release by then: the window is still hidden.
        // (Each move goes somewhere new: a move to where the pointer already
        // is would wait forever for it to arrive.)
        ASSERT_TRUE(
            desk->xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("--sync"),
                           QStringLiteral("9"), QStringLiteral("9"), QStringLiteral("click"), QStringLiteral("3")}));
        ASSERT_TRUE(WaitFor([&] { return otherWindowsShown().size() == 2; })) << "no menu";
        EXPECT_EQ(WmStateOf(*desk, window), WmState::Withdrawn) << "a press that was let go elsewhere acted";
        ASSERT_TRUE(desk->keys({QStringLiteral("Escape")}));
        ASSERT_TRUE(WaitFor([&] { return otherWindowsShown().size() == 1; })) << "the menu stayed";
        ASSERT_TRUE(desk->click(icon, 11, 11));
        ASSERT_TRUE(backWithoutIcon()) << "the icon's click did not bring the window back to stay";

        // By the menu's first item, 恢复(&R).
        icon = minimiseToIcon();
        ASSERT_NE(icon, 0u) << "the window was not hidden behind an icon on the screen";
        ASSERT_TRUE(desk->xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(icon),
                                   QStringLiteral("--sync"), QStringLiteral("13"), QStringLiteral("13"),
                                   QStringLiteral("click"), QStringLiteral("3")}));
        unsigned long menu = 0;
        ASSERT_TRUE(WaitFor([&] {
            for (unsigned long w : otherWindowsShown())
                if (w != icon)
                    menu = w;
            return menu != 0;
        })) << "no menu";
        const QSize size = desk->windowSize(menu);
        ASSERT_TRUE(size.isValid());
        ASSERT_TRUE(desk->click(menu, size.width() / 2, 10));
        ASSERT_TRUE(backWithoutIcon()) << "恢复 did not bring the window back to stay";
    }
}

TEST_P(TrayTest, AHostThatNeverShowsTheIconLeavesTheWindowToTheOperator)
{
    TrayHost tray(*desk, ProgramPath("hidden-tray"), {});
    ASSERT_TRUE(tray.started());
    ASSERT_TRUE(tray.waitForLine("ready"));
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_TRUE(desk->xdotool({QStringLiteral("windowminimize"), QString::number(window)}));
    ASSERT_TRUE(tray.waitForLine("docked")) << "the program never offered its icon";
    // Nothing shows the icon: the window comes back rather than stay hidden
    // or minimised with nothing to bring it back by.
    ASSERT_TRUE(backWithoutIcon());
    // And again: a second minimise is no different.
    ASSERT_TRUE(desk->xdotool({QStringLiteral("windowminimize"), QString::number(window)}));
    ASSERT_TRUE(WaitFor([&] { return WmStateOf(*desk, window) != WmState::Normal; }));
    ASSERT_TRUE(backWithoutIcon());
}

// The notification area's host ends while the window waits behind its icon:
// the window comes back instead of being lost with the icon.
TEST_P(TrayTest, AHostThatEndsGivesTheWindowBack)
{
    std::unique_ptr<TrayHost> tray = StartTrayer(*desk);
    ASSERT_NE(tray, nullptr) << "trayer did not come up";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NE(minimiseToIcon(), 0u) << "the window was not hidden behind an icon on the screen";
    tray.reset();
    ASSERT_TRUE(backWithoutIcon());
}

INSTANTIATE_TEST_SUITE_P(Programs, TrayTest, ::testing::Values("finch", "linnet"),
                         [](const ::testing::TestParamInfo<const char *> &row) { return std::string(row.param); });

}  // namespace
