#pragma once
// Linnet's record of every number written with the Write button: one line
// per press, CR LF ended, appended to a plain text file that only grows.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace finch {

// Appends line + "\r\n" to the file at path, creating it when missing. A
// line that cannot go down whole (a full disk) is cut back out, so the file
// holds whole lines only. Anything but a regular file (or a link to one)
// under the name is refused without waiting on it. Returns false with a
// reason for the operator.
bool AppendLogLine(const QString &path, const QByteArray &line, QString *error);

// The text of the number box as bytes of the log's code page (Latin-1 when
// encodingName is empty or unknown here).
QByteArray LogLineBytes(const QString &text, const QString &encodingName);

// The log's lines go down on a thread of their own, in the order they were
// handed over: the Write's frame never waits on the disk, which at a desk is
// the disk the journal is syncing its rows to (or a folder on the network).
// Every line handed over is written before the writer is gone.
class LogWriter {
public:
    // Lines are the texts handed over, in the code page encodingName names
    // (as LogLineBytes). pathOf names the file for each line as the line is
    // written; failed hears of a line that could not go down, with the file
    // and the reason. Both run on the writer's thread.
    using PathOf = std::function<QString()>;
    using Failed = std::function<void(const QString &path, const QString &reason)>;
    LogWriter(QString encodingName, PathOf pathOf, Failed failed);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Queued and released at once.
    void append(QString text);
    // Queued now, in its place; written from the next release on (or once
    // waited for, or at the end). A window queues a line inside a press and
    // releases it once the press has been handled, so that the disk's work
    // never runs beside the press's own.
    void queue(QString text);
    void release();
    // True once every line handed over has been written (or failed);
    // releases what was queued.
    bool waitUntilWritten(std::chrono::milliseconds timeout);

private:
    void run();

    const QString m_encodingName;
    PathOf m_pathOf;
    Failed m_failed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QString> m_lines;
    std::size_t m_released = 0;  // of m_lines, from the front
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace finch
