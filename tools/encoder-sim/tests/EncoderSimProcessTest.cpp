// The built encoder-sim as a peer: started as a process, spoken to through
// the pseudo-terminal it names on its first line.

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString SimulatorPath()
{
    const QByteArray dir = qgetenv("CARDDESK_BIN_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir) + QStringLiteral("/encoder-sim");
    return QStringLiteral(ENCODER_SIM_PATH);
}

const QByteArray kFrame("\x66\x99\x00\x00\xBC\x61\x4E", 7);

// A running simulator and our descriptor on its line; both end with the test.
class Simulator {
public:
    explicit Simulator(const QStringList &args)
    {
        process_.setProgram(SimulatorPath());
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(5000))
            return;
        path_ = nextLine();
        if (path_.isEmpty())
            return;
        fd_ = ::open(path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio {};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Simulator()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool ok() const { return fd_ >= 0; }
    QProcess &process() { return process_; }

    // The next whole line of its log, or empty once the deadline passes.
    QString nextLine(int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running)
            process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        if (!process_.canReadLine())
            return {};
        return QString::fromLocal8Bit(process_.readLine()).trimmed();
    }

    // Waits for a log line whose text after the timestamp is `text`.
    bool sawLine(const QString &text)
    {
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
        for (QString line = nextLine(); !line.isEmpty(); line = nextLine()) {
            const auto m = stamp.match(line);
            if (m.hasMatch() && m.captured(1) == text)
                return true;
        }
        return false;
    }

    bool write(const QByteArray &bytes) { return ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size(); }

    // Reads `count` bytes, or until the line hangs up or the deadline passes.
    QByteArray read(qsizetype count, bool *hungUp = nullptr)
    {
        QByteArray out;
        const QDeadlineTimer deadline(5000);
        while (out.size() < count && !deadline.hasExpired()) {
            pollfd p {fd_, POLLIN, 0};
            ::poll(&p, 1, 20);
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, n);
            } else if ((n == 0 || (n < 0 && errno == EIO)) && hungUp) {
                *hungUp = true;
                break;
            }
        }
        return out;
    }

private:
    QProcess process_;
    QString path_;
    int fd_ = -1;
};

TEST(EncoderSimProcess, LogsTheCardOfAFrameAndStopsCleanly)
{
    Simulator sim({});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.write(kFrame));
    EXPECT_TRUE(sim.sawLine("card 0000BC614E"));
    ASSERT_TRUE(sim.write(QByteArray("\x66\x99\x00", 3)));
    EXPECT_TRUE(sim.sawLine("error: incomplete frame 66 99 00"));

    sim.process().terminate();
    ASSERT_TRUE(sim.process().waitForFinished(5000));
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
}

struct ReplyCase {
    const char *name;
    QStringList args;
    int replyBytes;             // how many bytes answer one frame
    QByteArray exactReply;      // empty: any bytes (garbage)
    friend void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }
};

class EncoderSimReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(EncoderSimReply, AnswersEachFrameAsTold)
{
    const auto &c = GetParam();
    Simulator sim(c.args);
    ASSERT_TRUE(sim.ok());
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(sim.write(kFrame));
        const QByteArray reply = sim.read(c.replyBytes);
        ASSERT_EQ(reply.size(), c.replyBytes) << "frame " << frame;
        if (!c.exactReply.isEmpty()) {
            EXPECT_EQ(reply, c.exactReply);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EncoderSimReply,
    ::testing::Values(ReplyCase{"Fixed", {"--reply", "06 AA"}, 2, QByteArray("\x06\xAA", 2)},
                      ReplyCase{"LateInPieces",
                                {"--reply", "0102030405", "--reply-delay", "50", "--reply-pieces", "3", "--piece-gap", "20"},
                                5, QByteArray("\x01\x02\x03\x04\x05", 5)},
                      ReplyCase{"Garbage", {"--garbage", "9"}, 9, {}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(EncoderSimProcess, VanishesAfterTheToldNumberOfFrames)
{
    Simulator sim({"--reply", "06", "--vanish-after", "1"});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.write(kFrame));
    bool hungUp = false;
    EXPECT_EQ(sim.read(2, &hungUp), QByteArray("\x06", 1));
    EXPECT_TRUE(hungUp);
    EXPECT_TRUE(sim.sawLine("vanished"));
}

TEST(EncoderSimProcess, RefusesBadOptions)
{
    for (const QStringList &args : {QStringList{"--reply", "6"}, QStringList{"--reply", "zz"},
                                    QStringList{"--garbage", "-1"}, QStringList{"--bogus", "1"},
                                    QStringList{"--device"}}) {
        QProcess p;
        p.start(SimulatorPath(), args);
        ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
