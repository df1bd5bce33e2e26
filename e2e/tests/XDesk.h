#pragma once
// A desk for end-to-end runs: a private X server (Xvfb) with a window
// manager, the built programs started on it, real key and pointer events
// through the XTEST extension (xdotool), and the encoder's end of a pty.
// Everything started here is ended by its owner's destructor.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>

namespace e2e {

// Polls a condition from outside the program under test, which runs in a
// process of its own: true as soon as it holds, false when the time is up.
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(100);
    }
    return condition();
}

// What is missing for a run (empty when Xvfb, a window manager and xdotool
// are all installed).
QString MissingTools();

class XDesk {
public:
    XDesk();
    ~XDesk();
    XDesk(const XDesk &) = delete;
    XDesk &operator=(const XDesk &) = delete;

    // False with why() filled when the server or the window manager did not come up.
    bool ok() const { return m_ok; }
    QString why() const { return m_why; }
    QString display() const { return m_display; }
    QString workDir() const { return m_work.path(); }

    // An environment for a program on this desk: the display, the X11
    // platform, a private runtime folder.
    QProcessEnvironment environment() const;

    // xdotool with the arguments; its standard output, or nothing when it
    // failed or outlived its deadline.
    std::optional<QByteArray> xdotool(const QStringList &args, int timeoutMs = 10000) const;

    // Waits until a window of the process is mapped and shown, activates it
    // and returns its id (0 on the deadline).
    unsigned long waitForWindow(qint64 pid, int timeoutMs = 30000) const;
    // Size of a window in pixels.
    QSize windowSize(unsigned long window) const;

    // A real left click at a point inside the window (window-relative).
    bool click(unsigned long window, int x, int y) const;
    // Real key presses on whatever has the keyboard focus: text typed
    // character by character, or key names ("Home", "Delete", "ctrl+a").
    bool type(const QString &text) const;
    bool keys(const QStringList &names) const;

    // What the screen shows now, read from the server's own framebuffer (no
    // screenshot tool needed); a null image when it cannot be read.
    QImage screenshot() const;

private:
    QTemporaryDir m_work;
    QProcess m_server;
    QProcess m_wm;
    QString m_display;
    bool m_ok = false;
    QString m_why;
};

// A built program started on a desk; ended (SIGTERM, then kill) when dropped.
class Program {
public:
    Program(const XDesk &desk, const QString &executable, const QString &workDir,
            const QProcessEnvironment &extra = QProcessEnvironment(), const QStringList &args = {});
    ~Program();
    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    bool m_started = false;
};

// Where the built programs are.
QString ProgramPath(const char *name);

}  // namespace e2e
