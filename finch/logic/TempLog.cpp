#include "TempLog.h"

#include <QStringEncoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace finch {

bool AppendLogLine(const QString &path, const QByteArray &line, QString *error)
{
    const QByteArray record = line + "\r\n";
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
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

}  // namespace finch
