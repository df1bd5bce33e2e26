// A second instance of every program, started while the first runs against
// the same line (a pty as COM1) and the same working folder: neither may
// crash, hang or spin. Finch and Linnet end the second one themselves; the
// others keep both running, the second meeting the held port where it needs
// one (and telling the operator, which their own window tests check).
#include "faults/tests/ProcessWatch.h"
#include "testsupport/PtyPair.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

namespace {

using namespace faultstest;

struct Program {
    const char *name;
    bool secondEndsItself;
};

void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

class SecondInstance : public ::testing::TestWithParam<Program> {};

TEST_P(SecondInstance, NeitherCrashesHangsNorSpins)
{
    const Program prog = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const carddesk::testing::PtyPair pty(carddesk::testing::PtyPair::Slave::Keep);
    ASSERT_TRUE(pty.ok());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(pty.slavePath()));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    const QString bin = QStringLiteral(CARDDESK_PROGRAM_DIR) + QLatin1Char('/') + QLatin1String(prog.name);

    auto start = [&](QProcess &p) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(bin, {});
        return p.waitForStarted(5000);
    };
    QProcess first, second;
    ASSERT_TRUE(start(first)) << bin.toStdString();
    ASSERT_TRUE(Settles(first.processId(), 15000)) << "first instance keeps the processor busy";
    ASSERT_EQ(first.state(), QProcess::Running);

    ASSERT_TRUE(start(second));
    if (prog.secondEndsItself) {
        ASSERT_TRUE(second.waitForFinished(10000)) << "second instance did not end";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    } else {
        ASSERT_TRUE(Settles(second.processId(), 15000)) << "second instance keeps the processor busy";
        EXPECT_EQ(second.state(), QProcess::Running) << "second instance ended";
    }

    // Both idle over a further second: nothing spins on the shared line.
    const long long a0 = CpuTicks(first.processId());
    const long long b0 = second.state() == QProcess::Running ? CpuTicks(second.processId()) : -1;
    QThread::msleep(1000);
    EXPECT_EQ(first.state(), QProcess::Running) << "first instance ended";
    const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(CpuTicks(first.processId()) - a0, ticksPerSecond / 4);
    if (b0 >= 0) {
        EXPECT_LT(CpuTicks(second.processId()) - b0, ticksPerSecond / 4);
    }

    for (QProcess *p : {&second, &first}) {
        if (p->state() != QProcess::Running)
            continue;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, SecondInstance,
                         ::testing::Values(Program{"sorrel", false}, Program{"finch", true}, Program{"linnet", true},
                                           Program{"wren", false}, Program{"heron", false}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
