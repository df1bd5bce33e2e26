#include "CommControl.h"

#include "AnsiText.h"
#include "ComPorts.h"
#include "CommSettings.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

// The sizes and thresholds are 16-bit integers on the form programs' side.
constexpr int kMaxBufferSize = 32767;
// Long enough for a 512-byte buffer at 9600 baud, short enough that a peer
// that never reads cannot hold up closing the window.
constexpr int kDrainMs = 1000;

QSerialPort::Parity ToQt(CommLineSettings::Parity p)
{
    switch (p) {
    case CommLineSettings::Parity::None: return QSerialPort::NoParity;
    case CommLineSettings::Parity::Even: return QSerialPort::EvenParity;
    case CommLineSettings::Parity::Odd: return QSerialPort::OddParity;
    case CommLineSettings::Parity::Mark: return QSerialPort::MarkParity;
    case CommLineSettings::Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits ToQt(CommLineSettings::StopBits s)
{
    switch (s) {
    case CommLineSettings::StopBits::One: return QSerialPort::OneStop;
    case CommLineSettings::StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case CommLineSettings::StopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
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

    // One QSerialPort per open: closing throws it away whole, so nothing it
    // still has queued can reach us afterwards.
    QSerialPort *port = nullptr;
    QByteArray received;
    // The port reported a failure and is about to be closed; it is already
    // closed as far as callers can tell.
    bool lost = false;
    // Our own synchronous calls on the port report their errors through
    // return values; errorOccurred must not take them for a lost device.
    int quietErrors = 0;
    bool overflowReported = false;
    bool sendAboveThreshold = false;

    bool isOpen() const { return port != nullptr && !lost; }

    QString portLabel() const
    {
        return QStringLiteral("COM%1 (%2)").arg(commPort).arg(QString::fromStdString(ComPortDevicePath(commPort)));
    }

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
        QMetaObject::invokeMethod(q, [this, code] { raise(code); }, Qt::QueuedConnection);
    }

    bool open();
    bool applySettings();
    void close(bool drain);
    void onReadyRead();
    void onBytesWritten();
    void onError(QSerialPort::SerialPortError code);
};

bool CommControl::Private::open()
{
    const QString path = QString::fromStdString(ComPortDevicePath(commPort));
    const QString label = portLabel();
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0 && errno == ENOENT)
        return fail(CommError::PortUnavailable, QStringLiteral("%1 does not exist").arg(label));

    auto *p = new QSerialPort;
    p->setPortName(path);
    ++quietErrors;
    const bool opened = p->open(QIODevice::ReadWrite);
    --quietErrors;
    if (!opened) {
        QString text;
        switch (p->error()) {
        case QSerialPort::DeviceNotFoundError:
            text = QStringLiteral("%1 does not exist").arg(label);
            break;
        case QSerialPort::PermissionError:
            // Qt reports a refused open and a port locked by another program
            // alike; the file's own access rights tell them apart.
            if (::access(path.toLocal8Bit().constData(), R_OK | W_OK) != 0)
                text = QStringLiteral("%1: %2").arg(label, QString::fromLocal8Bit(std::strerror(errno)));
            else
                text = QStringLiteral("%1 is in use by another program").arg(label);
            break;
        default:
            text = QStringLiteral("%1: %2").arg(label, p->errorString());
            break;
        }
        delete p;
        return fail(CommError::PortUnavailable, text);
    }

    port = p;
    lost = false;
    received.clear();
    overflowReported = false;
    sendAboveThreshold = false;
    QObject::connect(p, &QSerialPort::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(p, &QSerialPort::bytesWritten, q, [this] { onBytesWritten(); });
    QObject::connect(p, &QSerialPort::errorOccurred, q, [this](QSerialPort::SerialPortError e) { onError(e); });
    // A device that cannot take the line settings still carries bytes (a
    // pseudo-terminal ignores the rate); the caller hears of it as an event.
    if (!applySettings())
        raiseLater(comEventDCB);
    return succeed();
}

bool CommControl::Private::applySettings()
{
    ++quietErrors;
    bool ok = port->setBaudRate(settings.baudRate);
    // QSerialPort has no four-bit characters.
    if (settings.dataBits >= 5)
        ok = port->setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits)) && ok;
    else
        ok = false;
    ok = port->setParity(ToQt(settings.parity)) && ok;
    ok = port->setStopBits(ToQt(settings.stopBits)) && ok;
    ok = port->setFlowControl(QSerialPort::NoFlowControl) && ok;
    --quietErrors;
    port->clearError();
    return ok;
}

void CommControl::Private::close(bool drain)
{
    QSerialPort *p = port;
    if (!p)
        return;
    port = nullptr;
    QObject::disconnect(p, nullptr, q, nullptr);
    if (drain && !lost) {
        // QSerialPort::close() throws away whatever it still buffers.
        ++quietErrors;
        const QDeadlineTimer deadline(kDrainMs);
        while (p->bytesToWrite() > 0 && !deadline.hasExpired()) {
            if (!p->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                break;
        }
        --quietErrors;
    }
    p->close();
    // Deleted later: we may be inside one of the port's own signals.
    p->deleteLater();
    received.clear();
    lost = false;
    overflowReported = false;
    sendAboveThreshold = false;
}

void CommControl::Private::onReadyRead()
{
    QPointer<CommControl> self(q);
    bool dropped = false;
    while (isOpen() && port->bytesAvailable() > 0) {
        const qint64 room = inBufferSize - received.size();
        if (room <= 0) {
            port->readAll();
            dropped = true;
            break;
        }
        received += port->read(room);
        if (rThreshold >= 1 && received.size() >= rThreshold) {
            raise(comEvReceive);
            // The handler may have closed the port or destroyed us.
            if (!self)
                return;
        }
    }
    if (dropped && !overflowReported) {
        // Once per spell of overflow: a flood must not become a flood of
        // events as well.
        overflowReported = true;
        raise(comEventRxOver);
    }
}

void CommControl::Private::onBytesWritten()
{
    if (!isOpen() || sThreshold <= 0 || !sendAboveThreshold)
        return;
    if (port->bytesToWrite() < sThreshold) {
        sendAboveThreshold = false;
        raiseLater(comEvSend);
    }
}

void CommControl::Private::onError(QSerialPort::SerialPortError code)
{
    if (code == QSerialPort::NoError || code == QSerialPort::TimeoutError || quietErrors > 0 || !isOpen())
        return;
    // Qt keeps its notifier armed after the device side goes away and would
    // report the same failure as fast as the loop turns, so the port is
    // closed on any error - on the next turn, outside Qt's own notifier call.
    lost = true;
    fail(CommError::PortUnavailable, QStringLiteral("%1 was lost: %2").arg(portLabel(), port->errorString()));
    QMetaObject::invokeMethod(
        q,
        [this] {
            if (!lost)
                return;
            close(false);
            raise(comEventDeviceLost);
        },
        Qt::QueuedConnection);
}

CommControl::CommControl(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

CommControl::~CommControl()
{
    d->close(true);
}

int CommControl::CommPort() const { return d->commPort; }

bool CommControl::setCommPort(int port)
{
    if (PortOpen())
        return d->fail(CommError::PortAlreadyOpen,
                       QStringLiteral("%1 is open: close it before choosing another port").arg(d->portLabel()));
    if (port < kFirstComPort || port > kLastComPort)
        return d->fail(CommError::InvalidPortNumber,
                       QStringLiteral("COM%1 is not a port number from %2 to %3").arg(port).arg(kFirstComPort).arg(kLastComPort));
    d->commPort = port;
    return d->succeed();
}

QString CommControl::Settings() const { return FormatCommSettings(d->settings); }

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

bool InRange(int value, int low) { return value >= low && value <= kMaxBufferSize; }

}  // namespace

int CommControl::InBufferSize() const { return d->inBufferSize; }

bool CommControl::setInBufferSize(int size)
{
    if (!InRange(size, 1))
        return d->fail(CommError::InvalidProperty, QStringLiteral("InBufferSize %1 is outside 1 to %2").arg(size).arg(kMaxBufferSize));
    // What already waits is kept even above the new size; only later
    // arrivals are held to it.
    d->inBufferSize = size;
    return d->succeed();
}

int CommControl::OutBufferSize() const { return d->outBufferSize; }

bool CommControl::setOutBufferSize(int size)
{
    if (!InRange(size, 1))
        return d->fail(CommError::InvalidProperty, QStringLiteral("OutBufferSize %1 is outside 1 to %2").arg(size).arg(kMaxBufferSize));
    d->outBufferSize = size;
    return d->succeed();
}

int CommControl::SThreshold() const { return d->sThreshold; }

bool CommControl::setSThreshold(int n)
{
    if (!InRange(n, 0))
        return d->fail(CommError::InvalidProperty, QStringLiteral("SThreshold %1 is outside 0 to %2").arg(n).arg(kMaxBufferSize));
    d->sThreshold = n;
    return d->succeed();
}

int CommControl::RThreshold() const { return d->rThreshold; }

bool CommControl::setRThreshold(int n)
{
    if (!InRange(n, 0))
        return d->fail(CommError::InvalidProperty, QStringLiteral("RThreshold %1 is outside 0 to %2").arg(n).arg(kMaxBufferSize));
    d->rThreshold = n;
    return d->succeed();
}

QString CommControl::ParityReplace() const { return d->parityReplace; }

bool CommControl::setParityReplace(const QString &c)
{
    if (c.size() > 1)
        return d->fail(CommError::InvalidProperty, QStringLiteral("ParityReplace takes one character or none"));
    d->parityReplace = c;
    return d->succeed();
}

bool CommControl::PortOpen() const { return d->isOpen(); }

bool CommControl::setPortOpen(bool open)
{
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
    if (!PortOpen())
        return d->fail(CommError::PortNotOpen, QStringLiteral("COM%1 is not open").arg(d->commPort));
    if (bytes.isEmpty())
        return d->succeed();
    QSerialPort *port = d->port;
    const qint64 pending = port->bytesToWrite();
    // The line is stalled (a peer that does not read, flow held): refuse the
    // whole frame rather than queue without bound or send half of it. One
    // write of any size is taken when nothing waits.
    if (pending > 0 && pending + bytes.size() > d->outBufferSize) {
        d->raiseLater(comEventTxFull);
        return d->fail(CommError::WriteFailed,
                       QStringLiteral("%1: the transmit buffer is full, nothing was sent").arg(d->portLabel()));
    }
    if (port->write(bytes) != bytes.size())
        return d->fail(CommError::WriteFailed, QStringLiteral("%1: %2").arg(d->portLabel(), port->errorString()));
    if (d->sThreshold > 0 && port->bytesToWrite() >= d->sThreshold)
        d->sendAboveThreshold = true;
    // Hands the bytes to the driver now rather than on the next turn of the
    // event loop. It does not block: what the driver cannot take yet goes
    // out when the line is writable again.
    port->flush();
    if (d->lost)
        return d->fail(CommError::WriteFailed, d->errorText);
    return d->succeed();
}

bool CommControl::setOutput(const QString &text) { return setOutput(BytesFromText(text)); }

QString CommControl::Input() { return TextFromBytes(InputBytes()); }

QByteArray CommControl::InputBytes()
{
    if (!PortOpen())
        return {};
    QByteArray out;
    out.swap(d->received);
    d->overflowReported = false;
    return out;
}

int CommControl::CommEvent() const { return d->commEvent; }

CommError CommControl::lastError() const { return d->error; }

QString CommControl::lastErrorText() const { return d->errorText; }

QString CommControl::devicePath() const { return QString::fromStdString(ComPortDevicePath(d->commPort)); }

}  // namespace carddesk
