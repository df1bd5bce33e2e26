#include "finch/logic/TempLog.h"

#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace finch {

bool AppendLogLine(const QString &path, const QByteArray &line, QString *error)
{
    const QByteArray record = line + "\r\n";
    const QByteArray native = path.toLocal8Bit();
    // Never a blocking open: a FIFO named like the log would hold the window
    // until something reads it. Only a regular file (or a link to one) is
    // the log.
    // The log holds the card numbers written: its account's alone.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    const auto notRegular = [](mode_t mode) {
        return S_ISFIFO(mode) ? QStringLiteral("not a regular file (a FIFO)") : QStringLiteral("not a regular file");
    };
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        if (error) {
            // A FIFO nobody reads refuses a non-blocking writer with ENXIO.
            if (err == ENXIO && ::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
                *error = notRegular(st.st_mode);
            else
                *error = QString::fromLocal8Bit(std::strerror(err));
        }
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = notRegular(st.st_mode);
        return false;
    }
    // One an older carddesk made readable by every account is narrowed;
    // one reached through a link is shared on purpose and left as it is.
    struct stat own {};
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::lstat(native.constData(), &own) == 0 &&
        S_ISREG(own.st_mode))
        ::fchmod(fd, st.st_mode & 07700);
    // Where the file ended before this line: a line that does not go down
    // whole (a full disk, a size limit) is cut back to here, so the next
    // line never glues onto half of this one.
    const off_t before = st.st_size;
    qsizetype done = 0;
    bool ok = true;
    QString reason;
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.constData() + done, static_cast<size_t>(record.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            break;
        }
        done += n;
    }
    if (!ok && done > 0 && ::ftruncate(fd, before) != 0)
        reason += QStringLiteral("; part of the line is left in the file: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!ok && error)
        *error = reason;
    return ok;
}

QByteArray LogLineBytes(const QString &text, const QString &encodingName)
{
    if (!encodingName.isEmpty()) {
        QStringEncoder encoder(encodingName.toLatin1().constData());
        if (encoder.isValid())
            return encoder.encode(text);
    }
    return text.toLatin1();
}

LogWriter::LogWriter(QString encodingName, PathOf pathOf, Failed failed)
    : m_encodingName(std::move(encodingName)), m_pathOf(std::move(pathOf)), m_failed(std::move(failed)),
      m_thread([this] { run(); })
{}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LogWriter::append(QString text)
{
    queue(std::move(text));
    release();
}

void LogWriter::queue(QString text)
{
    const std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(text));
}

void LogWriter::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_released = m_lines.size();
    }
    m_wake.notify_one();
}

bool LogWriter::waitUntilWritten(std::chrono::milliseconds timeout)
{
    release();
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, timeout, [this] { return m_lines.empty() && !m_writing; });
}

void LogWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_released > 0; });
        // Lines still queued at the stop go down before the thread ends.
        if (m_lines.empty())
            return;
        const QString text = std::move(m_lines.front());
        m_lines.pop_front();
        if (m_released > 0)
            --m_released;
        m_writing = true;
        lock.unlock();
        const QString path = m_pathOf();
        QString reason;
        if (!AppendLogLine(path, LogLineBytes(text, m_encodingName), &reason) && m_failed)
            m_failed(path, reason);
        lock.lock();
        m_writing = false;
        if (m_lines.empty())
            m_done.notify_all();
    }
}

}  // namespace finch
