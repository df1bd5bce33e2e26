/*
 * Brings up a throwaway X display with a window manager, runs programs on it, and drives and
 * inspects them from outside. The constructor goes in strict order: the server reports its display
 * number, the manager is started on that display, and xdotool then polls until the manager
 * answers. Input and window queries funnel through xdotool(), which runs one short-lived process
 * per call, while screenshot() reads the server's framebuffer file directly. Since type() and
 * keys() name no window, call waitForWindow() first so that the focus is right.
 */
#include "e2e/tests/XDesk.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace e2e {

namespace {

constexpr const char *kWindowManager = "openbox";

// Does nothing for a process that never started, so destructors may call it after a failed start.
// Otherwise it can block for up to 15 seconds: 10 after the polite request, 5 after the kill.
void endProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

}  // namespace

QString MissingTools()
{
    QStringList missing;
    for (const char *tool : {"Xvfb", "xdotool", kWindowManager})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing << QLatin1String(tool);
    return missing.join(QLatin1String(", "));
}

QString ProgramPath(const char *name)
{
    // The macro has to expand to a plain string literal, because QStringLiteral builds its data at
    // compile time. Whether the program exists is not checked here.
    return QStringLiteral(CARDDESK_PROGRAM_DIR) + QLatin1Char('/') + QLatin1String(name);
}

// Failures do not throw: each early return leaves m_ok false and a reason in m_why, and the
// destructor still runs on the half-built desk.
XDesk::XDesk()
{
    if (!m_work.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return;
    }
    // The server picks a free display number itself and writes it out, so
    // runs side by side (and other sessions on the machine) never collide.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output carries the display number, so the server's messages go to a file where they
    // cannot mix with it.
    m_server.setStandardErrorFile(m_work.filePath(QStringLiteral("Xvfb.log")));
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-noreset"), QStringLiteral("-fbdir"), m_work.path()});
    if (!m_server.waitForStarted(10000)) {
        m_why = QStringLiteral("Xvfb did not start");
        return;
    }
    QByteArray out;
    const QDeadlineTimer serverDeadline(30000);
    // The number may arrive in pieces, so output is gathered until the newline. A server that
    // exits ends the loop before the 30 seconds are up.
    while (!out.contains('\n') && !serverDeadline.hasExpired() && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(500);
        out += m_server.readAllStandardOutput();
    }
    bool number = false;
    const int n = out.trimmed().toInt(&number);
    if (!number) {
        m_why = QStringLiteral("Xvfb gave no display number");
        return;
    }
    // Must be set before the first xdotool() call, which takes DISPLAY from it. A reported 7
    // becomes ":7".
    m_display = QStringLiteral(":%1").arg(n);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    m_wm.setProcessEnvironment(env);
    m_wm.setStandardOutputFile(m_work.filePath(QStringLiteral("wm.log")));
    m_wm.setStandardErrorFile(m_work.filePath(QStringLiteral("wm.log")), QIODevice::Append);
    m_wm.start(QLatin1String(kWindowManager), {QStringLiteral("--sm-disable")});
    if (!m_wm.waitForStarted(10000)) {
        m_why = QStringLiteral("the window manager did not start");
        return;
    }
    // The manager announces itself with a window of its own class.
    const QDeadlineTimer wmDeadline(30000);
    while (!wmDeadline.hasExpired()) {
        // The class searched for is tied to kWindowManager; change both together. A failed search
        // and an empty answer both just mean another try.
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("openbox")});
        if (found && !found->trimmed().isEmpty()) {
            m_ok = true;
            return;
        }
        QThread::msleep(100);
    }
    m_why = QStringLiteral("the window manager never came up");
}

XDesk::~XDesk()
{
    // The manager is a client of the server, so it goes first. The temporary folder, declared
    // before both processes, is removed after they have ended.
    endProcess(m_wm);
    endProcess(m_server);
}

QProcessEnvironment XDesk::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Keeps a program from finding the Wayland session that the tests themselves may be running
    // in.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.path());
    // A sanitizer build's programs would report the toolkit's process-lifetime
    // allocations at exit and change their exit status; the tests' own default.
    if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

std::optional<QByteArray> XDesk::xdotool(const QStringList &args, int timeoutMs) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000))
        return std::nullopt;
    // timeoutMs covers only the run; the wait for the start has its own 5 seconds. A process that
    // overruns is killed and reaped before returning.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so both are checked.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

unsigned long XDesk::waitForWindow(qint64 pid, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const auto found = xdotool(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
        // Several windows may match, one id per line: "123\n456\n" gives "123". No match gives an
        // empty string, which fails the number conversion below and leads to another try.
        const QByteArray first = found ? found->trimmed().split('\n').value(0) : QByteArray();
        bool number = false;
        const unsigned long window = first.toULong(&number);
        if (number && window != 0) {
            const QString id = QString::number(window);
            // The result is ignored because the query that follows decides: the id is returned
            // only if that window really is the active one.
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}, 5000);
            const auto active = xdotool({QStringLiteral("getactivewindow")});
            if (active && active->trimmed().toULong() == window)
                return window;
        }
        QThread::msleep(100);
    }
    return 0;
}

QSize XDesk::windowSize(unsigned long window) const
{
    const auto out = xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)});
    if (!out)
        return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(QString::fromLatin1(*out));
    // "Geometry: 800x600" gives QSize(800, 600). Failure gives a default QSize, which is invalid,
    // not 0x0.
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

bool XDesk::click(unsigned long window, int x, int y) const
{
    // Move and click are chained in one xdotool run, and --sync holds the click back until the
    // pointer has moved.
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                    QStringLiteral("--sync"), QString::number(x), QString::number(y), QStringLiteral("click"),
                    QStringLiteral("1")})
        .has_value();
}

bool XDesk::type(const QString &text) const
{
    // At 40 ms a character, the 30-second limit leaves room for fewer than 750 characters.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text}, 30000).has_value();
}

bool XDesk::keys(const QStringList &names) const
{
    return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} + names, 30000)
        .has_value();
}

QImage XDesk::screenshot() const
{
    // With -fbdir the server keeps its screen in this file, in the X window
    // dump format: a header of big-endian 32-bit fields, the dump's name,
    // a colour map, then the pixels row by row.
    QFile file(m_work.filePath(QStringLiteral("Xvfb_screen0")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray dump = file.readAll();
    constexpr int kFields = 25;
    if (dump.size() < kFields * 4)
        return {};
    // Header fields are big-endian whatever byteOrder says, which concerns pixels only: bytes 00
    // 00 04 00 read as 1024.
    auto field = [&](int i) {
        const auto *p = reinterpret_cast<const uchar *>(dump.constData()) + 4 * i;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14), greenMask = field(15),
                  blueMask = field(16), colours = field(19);
    constexpr quint32 kColourSize = 12;
    // headerSize already spans the dump's name, so only the colour map, 12 bytes an entry, is
    // added to reach the pixels. The sum is 64-bit so that large fields do not wrap.
    const qint64 pixels = qint64(headerSize) + qint64(colours) * kColourSize;
    if (bitsPerPixel != 32 || width == 0 || height == 0 || width > 16384 || height > 16384 ||
        pixels + qint64(bytesPerLine) * height > dump.size())
        return {};
    // Shifts the mask down to bit 0 and scales to 0..255: with a five-bit mask, 31 gives 255 and
    // 16 gives 131. The zero-mask exit prevents an endless shift and a division by zero.
    auto channel = [](quint32 value, quint32 mask) {
        if (mask == 0)
            return 0;
        while ((mask & 1) == 0) {
            mask >>= 1;
            value >>= 1;
        }
        return int((value & mask) * 255 / mask);
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        // Rows are stepped by bytesPerLine, not width * 4, since they may be padded.
        const auto *row = reinterpret_cast<const uchar *>(dump.constData()) + pixels + qint64(bytesPerLine) * y;
        for (quint32 x = 0; x < width; ++x) {
            const uchar *p = row + 4 * x;
            // Assembles the pixel by the dump's own byte order, 0 being least significant byte
            // first, so the masks apply to the value on either kind of machine.
            const quint32 v = byteOrder == 0
                                  ? (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0]
                                  : (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
            image.setPixel(int(x), int(y), qRgb(channel(v, redMask), channel(v, greenMask), channel(v, blueMask)));
        }
    }
    return image;
}

Program::Program(const XDesk &desk, const QString &executable, const QString &workDir, const QProcessEnvironment &extra,
                 const QStringList &args)
{
    QProcessEnvironment env = desk.environment();
    // Extra variables go in last and so win over the desk's own settings of the same name.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(workDir);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(executable, args);
    // Only the launch is awaited, not a window; a failed launch shows as started() being false.
    m_started = m_process.waitForStarted(10000);
}

Program::~Program()
{
    // Destroy the program before its desk, so that it can still reach the display while it shuts
    // down.
    endProcess(m_process);
}

}  // namespace e2e
