// A newcomer's first card: Sorrel started as its menu entry starts it,
// through the launcher, on an X display, with COM1 mapped in the user's port
// map to a stable name that leads to the encoder's line. Real key events
// press Open, Write and EXIT; the frame must reach the line and Info.ini
// must land in the per-user working folder, not in the folder the test
// started in.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "packaging_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_app = new QCoreApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    QCoreApplication *m_app = nullptr;
};
const auto *const kCore = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// The encoder's end of the line.
class Line {
public:
    Line()
    {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_path = QString::fromLocal8Bit(name);
            ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
            ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        }
    }
    ~Line()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    bool ok() const { return m_master >= 0; }
    const QString &path() const { return m_path; }

    // Up to n bytes, or what came before the deadline.
    QByteArray read(int n, std::chrono::milliseconds within)
    {
        QByteArray got;
        const auto end = std::chrono::steady_clock::now() + within;
        while (got.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[64];
            const ssize_t r = ::read(m_master, buf, std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(n - got.size())));
            if (r > 0)
                got.append(buf, static_cast<int>(r));
            else if (r < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

// Runs a short helper command to its end; its standard output, or nothing
// on failure.
std::optional<QByteArray> run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// The command line of a desktop entry's Exec key (no field codes in ours).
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
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup installs them)";

    const QStringList exec = ExecOf(QStringLiteral(CARDDESK_DESKTOP_DIR "/org.carddesk.Sorrel.desktop"));
    ASSERT_EQ(exec, (QStringList{QStringLiteral("carddesk-launch"), QStringLiteral("sorrel")}));

    QTemporaryDir desk;
    ASSERT_TRUE(desk.isValid());
    Line line;
    ASSERT_TRUE(line.ok());
    // The user's map names the encoder by a stable link, as carddesk-ports
    // stores a by-id name.
    const QString byId = desk.filePath(QStringLiteral("by-id/usb-Encoder_1234-if00-port0"));
    ASSERT_TRUE(QDir().mkpath(desk.filePath(QStringLiteral("by-id"))));
    ASSERT_TRUE(QFile::link(line.path(), byId));
    ASSERT_TRUE(QDir().mkpath(desk.filePath(QStringLiteral("config/carddesk"))));
    {
        QFile map(desk.filePath(QStringLiteral("config/carddesk/ports.ini")));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write("[Ports]\nCOM1=" + QFile::encodeName(byId) + "\n");
    }
    for (const char *sub : {"home", "data", "etc", "runtime", "started-here"})
        ASSERT_TRUE(QDir().mkpath(desk.filePath(QLatin1String(sub))));
    QFile::setPermissions(desk.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24")});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray displayNumber;
    while (!displayNumber.contains('\n') && server.waitForReadyRead(20000))
        displayNumber += server.readAllStandardOutput();
    ASSERT_TRUE(displayNumber.contains('\n')) << "Xvfb gave no display";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 9; ++n)
        env.remove(QStringLiteral("CARDDESK_COM%1").arg(n));
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(displayNumber.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), desk.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), desk.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), desk.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), desk.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("CARDDESK_SYSCONFDIR"), desk.filePath(QStringLiteral("etc")));

    QProcess sorrel;
    sorrel.setProcessEnvironment(env);
    sorrel.setWorkingDirectory(desk.filePath(QStringLiteral("started-here")));
    sorrel.setProcessChannelMode(QProcess::MergedChannels);
    sorrel.start(QStringLiteral(CARDDESK_BIN_DIR "/") + exec[0], exec.mid(1));
    ASSERT_TRUE(sorrel.waitForStarted(10000));
    auto stop = [&] {
        if (sorrel.state() != QProcess::NotRunning) {
            sorrel.kill();
            sorrel.waitForFinished(5000);
        }
        server.kill();
        server.waitForFinished(5000);
    };
    // The launcher replaces itself with the program, so the process started
    // is the one whose window to find.
    const auto window = run(xdotool,
                            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--pid"), QString::number(sorrel.processId())},
                            env);
    if (!window) {
        stop();
        FAIL() << "no window: " << sorrel.readAll().toStdString();
    }
    const QString id = QString::fromLatin1(window->split('\n').first().trimmed());
    // Focus starts on Write: two tabs reach Open; back to Write; then EXIT.
    // Each key is handled in order, so Open has finished before Write comes.
    const bool keyed =
        run(xdotool, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, env) &&
        run(xdotool, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Tab"),
                      QStringLiteral("Tab"), QStringLiteral("Return"), QStringLiteral("shift+Tab"),
                      QStringLiteral("shift+Tab"), QStringLiteral("Return")},
            env);
    const QByteArray frame = keyed ? line.read(7, std::chrono::seconds(20)) : QByteArray();
    const bool exited =
        keyed &&
        run(xdotool, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Tab"),
                      QStringLiteral("Return")},
            env) &&
        sorrel.waitForFinished(20000);
    const QByteArray output = sorrel.readAll();
    stop();
    ASSERT_TRUE(keyed) << "xdotool could not type into the window";
    EXPECT_EQ(frame.toHex(' '), QByteArray("66 99 00 00 00 00 00")) << output.toStdString();
    ASSERT_TRUE(exited) << "EXIT did not end Sorrel: " << output.toStdString();

    const QString info = desk.filePath(QStringLiteral("data/carddesk/sorrel/Info.ini"));
    ASSERT_TRUE(QFile::exists(info)) << output.toStdString();
    EXPECT_FALSE(QFile::exists(desk.filePath(QStringLiteral("started-here/Info.ini"))));
    QSettings saved(info, QSettings::IniFormat);
    EXPECT_EQ(saved.value(QStringLiteral("nNum/port")).toString(), QStringLiteral("00000001"));
    EXPECT_EQ(saved.value(QStringLiteral("nNum/port2")).toString(), QStringLiteral("00001"));
}

}  // namespace
