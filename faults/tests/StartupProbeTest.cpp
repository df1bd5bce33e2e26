// The start-up probe ends a program after its first paint. A build for a
// desk must not carry it: an operator's environment that happens to hold the
// variable would otherwise see the program vanish. A measuring build must
// still report and end.
#include "faults/tests/ProcessWatch.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

namespace {

using namespace faultstest;

class StartupProbe : public ::testing::TestWithParam<const char *> {};

TEST_P(StartupProbe, OnlyAMeasuringBuildEndsAfterTheFirstPaint)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    // A sanitizer build's programs would report the toolkit's process-lifetime
    // allocations at exit and change their exit status; the tests' own default.
    if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("CARDDESK_COM1"), work.filePath(QStringLiteral("no-such-tty")));
    env.insert(QStringLiteral("CARDDESK_STARTUP_PROBE"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.path());
    p.start(QStringLiteral(CARDDESK_PROGRAM_DIR) + QLatin1Char('/') + QLatin1String(GetParam()), {});
    ASSERT_TRUE(p.waitForStarted(10000));

    if (CARDDESK_PROBE_BUILT) {
        ASSERT_TRUE(p.waitForFinished(30000)) << "the probe did not end the program";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(p.readAllStandardError().contains("first window shown after"));
        return;
    }
    // Past its first paint the program is still there, and says nothing of
    // a probe: it ends only when asked.
    ASSERT_TRUE(WaitUntil([&] { return Catches(p.processId(), SIGTERM); }, std::chrono::seconds(20)))
        << "never came up";
    // Shown and painted once it has settled, idle in its event loop.
    ASSERT_TRUE(Settles(p.processId(), 20000));
    EXPECT_EQ(p.state(), QProcess::Running) << "ended by itself";
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(p.readAllStandardError().contains("first window shown after"));
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, StartupProbe, ::testing::Values("sorrel", "finch", "linnet", "wren", "heron"),
                         [](const auto &p) { return std::string(p.param); });

}  // namespace
