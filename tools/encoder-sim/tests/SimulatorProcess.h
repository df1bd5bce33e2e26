#pragma once
// The built encoder-sim as a test peer: started as a process, spoken to
// through the pseudo-terminal it names on its first line (and, with
// --card-reader, listened to on the reader's, named on its second). Ends
// with the test.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace carddesk::testing {

inline QString SimulatorPath()
{
    const QByteArray dir = qgetenv("CARDDESK_BIN_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir) + QStringLiteral("/encoder-sim");
    return QStringLiteral(ENCODER_SIM_PATH);
}

inline const QByteArray kFrame("\x66\x99\x00\x00\xBC\x61\x4E", 7);

// A running simulator and, unless told otherwise, our own descriptor on its
// line.
class Simulator {
public:
    // openReader false: the reader's line is left for the code under test
    // to open, as a program opens its desk's reader.
    explicit Simulator(const QStringList &args, bool openLine = true, bool openReader = true)
    {
        process_.setProgram(SimulatorPath());
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(5000))
            return;
        path_ = nextLine();
        if (args.contains(QStringLiteral("--card-reader")))
            readerPath_ = nextLine();
        if (path_.isEmpty() || !openLine)
            return;
        fd_ = OpenRaw(path_);
        if (!readerPath_.isEmpty() && openReader)
            readerFd_ = OpenRaw(readerPath_);
    }
    ~Simulator()
    {
        for (const int fd : {fd_, readerFd_}) {
            if (fd >= 0)
                ::close(fd);
        }
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool ok() const { return fd_ >= 0; }
    const QString &readerPath() const { return readerPath_; }
    int readerFd() const { return readerFd_; }
    bool started() const { return !path_.isEmpty(); }
    const QString &linePath() const { return path_; }
    void signal(int sig) { ::kill(static_cast<pid_t>(process_.processId()), sig); }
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
        static const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
        for (QString line = nextLine(); !line.isEmpty(); line = nextLine()) {
            const auto m = stamp.match(line);
            if (m.hasMatch() && m.captured(1) == text)
                return true;
        }
        return false;
    }

    bool write(const QByteArray &bytes)
    {
        return ::write(fd_, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }

    // Reads `count` bytes, or until the line hangs up or the deadline passes.
    QByteArray read(qsizetype count, bool *hungUp = nullptr)
    {
        QByteArray out;
        const QDeadlineTimer deadline(5000);
        while (out.size() < count && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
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
    static int OpenRaw(const QString &path)
    {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            termios tio{};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        return fd;
    }

    QProcess process_;
    QString path_;
    QString readerPath_;
    int fd_ = -1;
    int readerFd_ = -1;
};

}  // namespace carddesk::testing
