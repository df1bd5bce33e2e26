#include "platform/comm/CommControl.h"

#include "common/CardCodec.h"
#include "platform/comm/AnsiText.h"
#include "platform/comm/CommSettings.h"
#include "platform/ports/ComPorts.h"
#include "platform/serial/DeviceIdentity.h"
#include "platform/serial/LineSettings.h"
#include "platform/serial/PortOpen.h"
#include "platform/serial/SystemError.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace carddesk {

namespace {

// The sizes and thresholds are 16-bit integers on the form programs' side.
constexpr int kMaxBufferSize = 32767;
// Long enough for a 512-byte buffer at 9600 baud, short enough that a peer
// that never reads cannot hold up closing the window.
constexpr int kDrainMs = 1000;
// How often a lost device is looked for: often enough to have it back within
// about a second of its return.
constexpr int kWatchMs = 200;

char ParityLetter(CommLineSettings::Parity p)
{
    switch (p) {
    case CommLineSettings::Parity::None:
        return 'N';
    case CommLineSettings::Parity::Even:
        return 'E';
    case CommLineSettings::Parity::Odd:
        return 'O';
    case CommLineSettings::Parity::Mark:
        return 'M';
    case CommLineSettings::Parity::Space:
        return 'S';
    }
    return 'N';
}

QString FromLocal(const std::string &s)
{
    return QString::fromLocal8Bit(s.c_str());
}

}  // namespace

namespace {

QString PortLabelOf(int commPort)
{
    return QString::fromStdString(ComPortLabel(commPort, ComPortDevicePath(commPort)));
}

}  // namespace

struct CommControl::Private {
    explicit Private(CommControl *owner) : q(owner) {}

    CommControl *q;
    int commPort = 1;
    CommLineSettings settings;
    int inBufferSize = 1024;
    int outBufferSize = 512;
    int sThreshold = 0;
    int rThreshold = 0;
    QString parityReplace = QStringLiteral("?");
    int commEvent = 0;
    CommError error = CommError::None;
    QString errorText;

    // The open port: our own descriptor, opened the one way every program
    // of the suite opens a serial device, watched by the window's loop.
    int fd = -1;
    std::string lockFile;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    // Written by the program and not yet taken by the driver.
    QByteArray unsent;
    QByteArray received;
    // The device failed and the port is about to be closed; it is already
    // closed as far as callers can tell.
    bool lost = false;
    bool overflowReported = false;
    bool sendAboveThreshold = false;
    // Running while a lost device is waited for.
    std::unique_ptr<QTimer> watch;
    // What the open port is, beyond its name: only that device is taken
    // again after a loss.
    serial::DeviceIdentity identity;
    // The last "not the encoder" told while watching, so each one is told once.
    QString foreignTold;

    bool isOpen() const { return fd >= 0 && !lost; }

    QString portLabel() const { return PortLabelOf(commPort); }

    bool fail(CommError e, const QString &text)
    {
        error = e;
        errorText = text;
        return false;
    }

    bool succeed()
    {
        error = CommError::None;
        errorText.clear();
        return true;
    }

    void raise(int code)
    {
        commEvent = code;
        emit q->OnComm();
    }

    // Events found inside a caller's own setter reach it as a later window
    // event, never in the middle of that call.
    void raiseLater(int code)
    {
        QMetaObject::invokeMethod(
            q, [this, code] { raise(code); }, Qt::QueuedConnection);
    }

    bool open();
    bool applySettings();
    void close(bool drain);
    // Hands the driver what it takes now; false when the device failed.
    bool pushOut();
    void onReadable();
    void onWritable();
    void deviceFailed(int errorNumber);
    void startWatching();
    void stopWatching()
    {
        // May run inside the timer's own signal: it goes once the loop is back.
        if (!watch)
            return;
        watch->stop();
        QObject::disconnect(watch.get(), nullptr, q, nullptr);
        watch.release()->deleteLater();
    }
    bool watching() const { return watch != nullptr; }
    void lookForDevice();
};

void CommControl::Private::startWatching()
{
    watch = std::make_unique<QTimer>();
    watch->setInterval(kWatchMs);
    QObject::connect(watch.get(), &QTimer::timeout, q, [this] { lookForDevice(); });
    watch->start();
}

void CommControl::Private::lookForDevice()
{
    // A failed try while the device settles is no news: the reason stays
    // that it was lost.
    const CommError lostError = error;
    const QString lostText = errorText;
    // Another adapter plugged in meanwhile may get the kernel name, and a
    // pty number goes to the next program that asks: a device under the name
    // is taken only if it is the one that was lost.
    const PortResolution where = ResolveComPort(commPort);
    const serial::DeviceIdentity now = serial::IdentifyDevice(where.device);
    if (now.present) {
        const serial::SameDevice same = serial::IsSameDevice(identity, now);
        if (!same.same) {
            const QString text =
                QStringLiteral("%1: %2; still waiting for the encoder").arg(portLabel(), FromLocal(same.why));
            if (text != foreignTold) {
                foreignTold = text;
                fail(CommError::PortUnavailable, text);
                raise(comEventDeviceLost);
            }
            return;
        }
    }
    if (!open()) {
        error = lostError;
        errorText = lostText;
        return;
    }
    stopWatching();
    raise(comEventDeviceBack);
}

bool CommControl::Private::open()
{
    const QString label = portLabel();
    // A map entry that cannot be used names no device at all: its reason is
    // the whole story, and nothing else is opened in its place.
    const PortResolution where = ResolveComPort(commPort);
    if (!where.misSet.empty())
        return fail(CommError::PortUnavailable, FromLocal(where.misSet));
    const serial::OpenOutcome o = serial::OpenExclusive(where.device, serial::DeviceRole::Encoder);
    if (!o.ok()) {
        // Which map chose the device: a trial entry of the operator's own
        // can hide the desk's encoder, and would otherwise go unseen.
        const QString reason = FromLocal(o.reason) + QLatin1Char(' ') + FromLocal(ComPortOrigin(commPort, where));
        QString text;
        switch (o.fault) {
        case serial::OpenFault::Absent:
            text = QStringLiteral("%1 does not exist: %2").arg(label, reason);
            break;
        case serial::OpenFault::HeldByOther:
            text = QStringLiteral("%1 is in use by another program: %2").arg(label, reason);
            break;
        case serial::OpenFault::PermissionDenied:
            text = QStringLiteral("%1 may not be opened by this user: %2").arg(label, reason);
            break;
        default:
            text = QStringLiteral("%1: %2").arg(label, reason);
            break;
        }
        return fail(CommError::PortUnavailable, text);
    }

    fd = o.fd;
    lockFile = o.lockFile;
    identity = serial::IdentifyDevice(where.device);
    foreignTold.clear();
    lost = false;
    unsent.clear();
    received.clear();
    overflowReported = false;
    sendAboveThreshold = false;
    readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(readNotifier.get(), &QSocketNotifier::activated, q, [this] { onReadable(); });
    writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    writeNotifier->setEnabled(false);
    QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, q, [this] { onWritable(); });
    // A device that cannot take the line settings still carries bytes (a
    // pseudo-terminal ignores the rate); the caller hears of it as an event.
    if (!applySettings())
        raiseLater(comEventDCB);
    return succeed();
}

bool CommControl::Private::applySettings()
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    // What the line can carry is applied even when a part of the text cannot
    // be: a rate without a terminal speed keeps the one the line has.
    bool ok = settings.dataBits >= 5 && settings.stopBits != CommLineSettings::StopBits::OneAndHalf;
    LineSettings line;
    line.baud = settings.baudRate;
    line.parity = ParityLetter(settings.parity);
    line.dataBits = settings.dataBits >= 5 ? settings.dataBits : 8;
    line.stopBits = settings.stopBits == CommLineSettings::StopBits::Two ? 2 : 1;
    termios wanted = t;
    if (!line.applyTo(wanted)) {
        ok = false;
        static constexpr int kFallbackBaud = 9600;
        line.baud = kFallbackBaud;
        wanted = t;
        if (!line.applyTo(wanted))
            return false;
        ::cfsetispeed(&wanted, ::cfgetispeed(&t));
        ::cfsetospeed(&wanted, ::cfgetospeed(&t));
    }
    // Non-blocking reads: an empty queue reads as EAGAIN, a hang-up as 0.
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0)
        return false;
    return ok;
}

void CommControl::Private::close(bool drain)
{
    if (fd < 0)
        return;
    // A handler may close the port from inside a notifier's own signal:
    // the notifiers stop at once and go once the loop is back.
    for (auto *n : {&readNotifier, &writeNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            QObject::disconnect(n->get(), nullptr, q, nullptr);
            n->release()->deleteLater();
        }
    }
    if (drain && !lost && !unsent.isEmpty()) {
        // What was written goes out before the port closes, as long as the
        // line takes it within the drain time.
        const QDeadlineTimer deadline(kDrainMs);
        while (!unsent.isEmpty() && !deadline.hasExpired()) {
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !pushOut())
                break;
        }
    }
    if (!unsent.isEmpty() || lost) {
        // A stalled or lost line: what the driver still holds would keep the
        // close waiting for the line; it cannot go out now anyway.
        ::tcflush(fd, TCOFLUSH);
    }
    serial::CloseExclusive(fd, lockFile);
    fd = -1;
    lockFile.clear();
    unsent.clear();
    received.clear();
    lost = false;
    overflowReported = false;
    sendAboveThreshold = false;
}

bool CommControl::Private::pushOut()
{
    while (!unsent.isEmpty()) {
        const ssize_t n = ::write(fd, unsent.constData(), static_cast<size_t>(unsent.size()));
        if (n > 0) {
            unsent.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        deviceFailed(n < 0 ? errno : EIO);
        return false;
    }
    if (writeNotifier)
        writeNotifier->setEnabled(!unsent.isEmpty());
    return true;
}

void CommControl::Private::onReadable()
{
    QPointer<CommControl> self(q);
    bool dropped = false;
    while (isOpen()) {
        char buf[4096];
        const qint64 room = inBufferSize - received.size();
        const size_t want = room > 0 ? std::min<size_t>(sizeof buf, static_cast<size_t>(room)) : sizeof buf;
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            // 0 bytes from a non-blocking terminal with VMIN 1 is a hang-up.
            deviceFailed(n < 0 ? errno : EIO);
            return;
        }
        if (room <= 0) {
            dropped = true;
            continue;
        }
        received.append(buf, n);
        if (rThreshold >= 1 && received.size() >= rThreshold) {
            raise(comEvReceive);
            // The handler may have closed the port or destroyed us.
            if (!self)
                return;
        }
    }
    if (dropped && !overflowReported && isOpen()) {
        // Once per spell of overflow: a flood must not become a flood of
        // events as well.
        overflowReported = true;
        raise(comEventRxOver);
    }
}

void CommControl::Private::onWritable()
{
    if (!isOpen() || !pushOut())
        return;
    if (sThreshold > 0 && sendAboveThreshold && unsent.size() < sThreshold) {
        sendAboveThreshold = false;
        raiseLater(comEvSend);
    }
}

void CommControl::Private::deviceFailed(int errorNumber)
{
    if (lost || fd < 0)
        return;
    // The loop would report a dead descriptor as fast as it turns: stop
    // watching at once, and close on the next turn, outside the notifier.
    lost = true;
    if (readNotifier)
        readNotifier->setEnabled(false);
    if (writeNotifier)
        writeNotifier->setEnabled(false);
    fail(CommError::PortUnavailable,
         QStringLiteral("%1 was lost: %2").arg(portLabel(), FromLocal(SystemErrorText(errorNumber))));
    QMetaObject::invokeMethod(
        q,
        [this] {
            if (!lost)
                return;
            close(false);
            startWatching();
            raise(comEventDeviceLost);
        },
        Qt::QueuedConnection);
}

CommControl::CommControl(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

CommControl::~CommControl()
{
    d->stopWatching();
    d->close(true);
}

int CommControl::CommPort() const
{
    return d->commPort;
}

bool CommControl::setCommPort(int port)
{
    if (PortOpen())
        return d->fail(CommError::PortAlreadyOpen,
                       QStringLiteral("%1 is open: close it before choosing another port").arg(d->portLabel()));
    if (port < kFirstComPort || port > kLastComPort)
        return d->fail(
            CommError::InvalidPortNumber,
            QStringLiteral("COM%1 is not a port number from %2 to %3").arg(port).arg(kFirstComPort).arg(kLastComPort));
    d->stopWatching();
    d->commPort = port;
    return d->succeed();
}

QString CommControl::Settings() const
{
    return FormatCommSettings(d->settings);
}

bool CommControl::setSettings(const QString &settings)
{
    const auto parsed = ParseCommSettings(settings);
    if (!parsed)
        return d->fail(CommError::InvalidSettings,
                       QStringLiteral("\"%1\" is not a line setting such as 9600,n,8,1").arg(settings));
    d->settings = *parsed;
    if (PortOpen() && !d->applySettings())
        d->raiseLater(comEventDCB);
    return d->succeed();
}

namespace {

bool InRange(int value, int low)
{
    return value >= low && value <= kMaxBufferSize;
}

}  // namespace

int CommControl::InBufferSize() const
{
    return d->inBufferSize;
}

bool CommControl::setInBufferSize(int size)
{
    if (!InRange(size, 1))
        return d->fail(CommError::InvalidProperty,
                       QStringLiteral("InBufferSize %1 is outside 1 to %2").arg(size).arg(kMaxBufferSize));
    // What already waits is kept even above the new size; only later
    // arrivals are held to it.
    d->inBufferSize = size;
    return d->succeed();
}

int CommControl::OutBufferSize() const
{
    return d->outBufferSize;
}

bool CommControl::setOutBufferSize(int size)
{
    if (!InRange(size, 1))
        return d->fail(CommError::InvalidProperty,
                       QStringLiteral("OutBufferSize %1 is outside 1 to %2").arg(size).arg(kMaxBufferSize));
    d->outBufferSize = size;
    return d->succeed();
}

int CommControl::SThreshold() const
{
    return d->sThreshold;
}

bool CommControl::setSThreshold(int n)
{
    if (!InRange(n, 0))
        return d->fail(CommError::InvalidProperty,
                       QStringLiteral("SThreshold %1 is outside 0 to %2").arg(n).arg(kMaxBufferSize));
    d->sThreshold = n;
    return d->succeed();
}

int CommControl::RThreshold() const
{
    return d->rThreshold;
}

bool CommControl::setRThreshold(int n)
{
    if (!InRange(n, 0))
        return d->fail(CommError::InvalidProperty,
                       QStringLiteral("RThreshold %1 is outside 0 to %2").arg(n).arg(kMaxBufferSize));
    d->rThreshold = n;
    return d->succeed();
}

QString CommControl::ParityReplace() const
{
    return d->parityReplace;
}

bool CommControl::setParityReplace(const QString &c)
{
    if (c.size() > 1)
        return d->fail(CommError::InvalidProperty, QStringLiteral("ParityReplace takes one character or none"));
    d->parityReplace = c;
    return d->succeed();
}

bool CommControl::PortOpen() const
{
    return d->isOpen();
}

bool CommControl::setPortOpen(bool open)
{
    // The program's own decision ends any wait for a lost device.
    d->stopWatching();
    if (!open) {
        d->close(true);
        return d->succeed();
    }
    if (PortOpen())
        return d->succeed();
    // A port lost but not yet closed is closed before it is opened again.
    d->close(false);
    return d->open();
}

bool CommControl::setOutput(const QByteArray &bytes)
{
    if (!PortOpen() && d->watching())
        return d->fail(CommError::PortNotOpen,
                       QStringLiteral("%1 was lost and is not back yet: nothing was sent").arg(d->portLabel()));
    if (!PortOpen())
        return d->fail(CommError::PortNotOpen, QStringLiteral("COM%1 is not open").arg(d->commPort));
    if (bytes.isEmpty())
        return d->succeed();
    const qint64 pending = d->unsent.size();
    // The line is stalled (a peer that does not read, flow held): refuse the
    // whole frame rather than queue without bound or send half of it. One
    // write of any size is taken when nothing waits.
    if (pending > 0 && pending + bytes.size() > d->outBufferSize) {
        d->raiseLater(comEventTxFull);
        return d->fail(CommError::WriteFailed,
                       QStringLiteral("%1: the transmit buffer is full, nothing was sent").arg(d->portLabel()));
    }
    d->unsent += bytes;
    // Hands the bytes to the driver now rather than on the next turn of the
    // event loop. It does not block: what the driver cannot take yet goes
    // out when the line is writable again.
    if (!d->pushOut())
        return d->fail(CommError::WriteFailed, d->errorText);
    if (d->sThreshold > 0 && d->unsent.size() >= d->sThreshold)
        d->sendAboveThreshold = true;
    return d->succeed();
}

bool CommControl::setOutput(const QString &text)
{
    return setOutput(BytesFromText(text));
}

QString CommControl::Input()
{
    return TextFromBytes(InputBytes());
}

QByteArray CommControl::InputBytes()
{
    if (!PortOpen())
        return {};
    QByteArray out;
    out.swap(d->received);
    d->overflowReported = false;
    return out;
}

int CommControl::CommEvent() const
{
    return d->commEvent;
}

CommError CommControl::lastError() const
{
    return d->error;
}

QString CommControl::lastErrorText() const
{
    return d->errorText;
}

QString CommControl::devicePath() const
{
    return QString::fromStdString(ComPortDevicePath(d->commPort));
}

QString CommControl::portLabel() const
{
    return d->portLabel();
}

bool CommControl::setUpEncoderLine(int rThreshold)
{
    return setSettings(QString::fromLatin1(kEncoderCommSettings)) && setInBufferSize(1024) && setOutBufferSize(512) &&
           setSThreshold(0) && setRThreshold(rThreshold) && setParityReplace(QStringLiteral("?"));
}

}  // namespace carddesk
