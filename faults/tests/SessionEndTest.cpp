// Every program asked to end by the desk rather than by its operator:
// SIGTERM (a shutdown, `kill`) and SIGHUP (the terminal or session gone). It
// must end as a window close ends it: a normal exit, its port given back
// with the lock file gone, and the files it keeps written out.
#include "faults/tests/ProcessWatch.h"
#include "testsupport/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace faultstest;

// The lock file that the serial layers take for a device, in any of the
// usual lock folders; empty when there is none.
QString LockFileFor(const QString &device)
{
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *dir : {"/var/lock", "/run/lock", "/var/lock/lockdev", "/tmp"}) {
        const QString path = QLatin1String(dir) + QLatin1String("/LCK..") + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

struct Case {
    const char *program;
    int sig;
    bool holdsPort;              // opens COM1 at start
    bool absentPort;             // COM1 names nothing: the program shows a box at start
    bool savesInfoIni;           // its close path writes Info.ini
    const char *fifo = nullptr;  // a FIFO under this name in the working folder
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.program << " " << (c.sig == SIGTERM ? "SIGTERM" : "SIGHUP") << (c.fifo ? " FIFO " : "")
        << (c.fifo ? c.fifo : "");
}

class SessionEnd : public ::testing::TestWithParam<Case> {};

TEST_P(SessionEnd, EndsAsAWindowCloseDoes)
{
    const Case c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // The program opens the line by name; the test's own descriptor on the
    // slave would keep it from telling who holds it.
    const carddesk::testing::PtyPair pty(carddesk::testing::PtyPair::Slave::Close);
    ASSERT_TRUE(pty.ok());
    const QString slavePath = QString::fromStdString(pty.slavePath());

    if (c.fifo) {
        // A settings file that is no file: the program must neither hang
        // on it at start nor on its failed save on the way out.
        ASSERT_EQ(::mkfifo(work.filePath(QLatin1String(c.fifo)).toLocal8Bit().constData(), 0644), 0);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CARDDESK_COM1"),
               c.absentPort ? work.filePath(QStringLiteral("no-such-tty")) : slavePath);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    // A sanitizer build's programs would report the toolkit's process-lifetime
    // allocations at exit and change their exit status; the tests' own default.
    if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work.path());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(CARDDESK_PROGRAM_DIR) + QLatin1Char('/') + QLatin1String(c.program), {});
    ASSERT_TRUE(p.waitForStarted(10000));

    // The program takes the signal over once its window is set up; sent
    // earlier, it would end the default way, which is not what is tested.
    ASSERT_TRUE(WaitUntil([&] { return Catches(p.processId(), c.sig); }, std::chrono::seconds(20)))
        << "never took the signal over";
    if (c.holdsPort) {
        ASSERT_TRUE(WaitUntil([&] { return Holds(p.processId(), slavePath); }, std::chrono::seconds(20)))
            << "never opened COM1";
    }
    ASSERT_EQ(p.state(), QProcess::Running);

    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), c.sig), 0);
    const bool ended = p.waitForFinished(20000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "did not end on the signal";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "died of the signal instead of ending in order";
    EXPECT_EQ(p.exitCode(), 0);

    if (c.holdsPort) {
        EXPECT_TRUE(LockFileFor(slavePath).isEmpty()) << "lock file left: " << LockFileFor(slavePath).toStdString();
    }
    if (c.savesInfoIni) {
        QFile ini(work.filePath(QStringLiteral("Info.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << "Info.ini was not written on the way out";
        const QByteArray text = ini.readAll();
        EXPECT_TRUE(text.contains("num")) << text.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, SessionEnd,
    ::testing::Values(Case{"sorrel", SIGTERM, false, false, true}, Case{"sorrel", SIGHUP, false, false, true},
                      Case{"finch", SIGTERM, false, false, false}, Case{"linnet", SIGTERM, true, false, false},
                      Case{"linnet", SIGHUP, true, false, false}, Case{"wren", SIGTERM, true, false, false},
                      Case{"wren", SIGHUP, false, true, false}, Case{"heron", SIGTERM, false, false, false},
                      Case{"heron", SIGHUP, false, false, false},
                      Case{"sorrel", SIGTERM, false, false, false, "Info.ini"},
                      Case{"heron", SIGTERM, false, false, false, "Heron.ini"}),
    [](const auto &p) {
        return std::string(p.param.program) + (p.param.sig == SIGTERM ? "_SIGTERM" : "_SIGHUP") +
               (p.param.absentPort ? "_WithABoxOpen" : "") + (p.param.fifo ? "_SettingsFileIsAFifo" : "");
    });

}  // namespace
