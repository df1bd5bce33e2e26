#include "sorrel/engine/SerialPort.h"

#include "platform/ports/ComPorts.h"
#include "platform/serial/LineSettings.h"

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

using namespace carddesk;

namespace {

#ifndef NDEBUG
void Trace(const QString &text)
{
    // The debug stream ends every line itself.
    QString line = text;
    if (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    qDebug().noquote() << line;
}
#else
void Trace(const QString &) {}
#endif

}  // namespace

namespace sorrel {

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    if (m_bMonitorRunning.load()) {
        m_hStopEvent->set();
        WaitForMonitorEnd();
    }
    if (m_monitorThread.joinable())
        m_monitorThread.join();
    Trace(QStringLiteral("Thread ended\n"));
    // Set up but never monitored: nobody else will close it.
    ClosePort();
}

void SerialPort::WaitForMonitorEnd()
{
    if (m_pOwner)
        m_pOwner->dispatchUntil([this] { return !m_bMonitorRunning.load(); });
    if (m_monitorThread.joinable())
        m_monitorThread.join();
}

void SerialPort::ClosePort()
{
    delete m_device.exchange(nullptr);
}

bool SerialPort::SetUpPort(MessageWindow *pPortOwner, unsigned portnr, unsigned baud, char parity, unsigned databits,
                           unsigned stopbits, std::uint32_t dwCommEvents, unsigned writebuffersize)
{
    Q_ASSERT(portnr > 0 && portnr < 10);
    Q_ASSERT(pPortOwner != NULL);
    if (!(portnr > 0 && portnr < 10) || pPortOwner == nullptr)
        return false;

    if (m_bMonitorRunning.load()) {
        m_hStopEvent->set();
        WaitForMonitorEnd();
        Trace(QStringLiteral("Thread ended\n"));
    }
    if (m_monitorThread.joinable())
        m_monitorThread.join();

    m_overlapped = PortEventWait{};
    m_hWriteRequest = std::make_unique<ManualResetEvent>();
    m_hStopEvent = std::make_unique<ManualResetEvent>();
    m_waitEvents = {m_hStopEvent->waitable(), m_overlapped.hEvent, m_hWriteRequest->waitable()};

    m_pOwner = pPortOwner;
    m_pWriteBuffer = std::make_unique<std::uint8_t[]>(writebuffersize);
    m_portNr = portnr;
    m_writeBufferSize = static_cast<int>(writebuffersize);
    m_eventMask = dwCommEvents;

    std::unique_lock lock(m_lock);
    ClosePort();

    char portName[16];
    std::snprintf(portName, sizeof portName, "COM%u", portnr);
    char settings[64];
    std::snprintf(settings, sizeof settings, "baud=%u parity=%c data=%u stop=%u", baud, parity, databits, stopbits);

    const PortResolution where = ResolveComPort(static_cast<int>(portnr));
    m_devicePath = where.device;
    if (!where.misSet.empty()) {
        // No device is named, so none is opened: the reason goes to the
        // caller's message as an open failure's would.
        m_openOutcome = serial::OpenOutcome{};
        m_openOutcome.fault = serial::OpenFault::Other;
        m_openOutcome.error = EINVAL;
        m_openOutcome.reason = where.misSet;
        return false;
    }
    auto device = SerialDevice::open(m_devicePath, &m_openOutcome);
    if (!device) {
        // A device the operator never chose (a trial mapping left in their
        // own map) is found only when the message says which map chose it.
        m_openOutcome.reason += " " + ComPortOrigin(static_cast<int>(portnr), where);
        return false;  // the caller tells the operator
    }
    SerialDevice *port = device.release();
    m_device.store(port);
    m_identity = serial::IdentifyDevice(m_devicePath);

    m_timeouts = CommTimeouts{1000, 1000, 1000, 1000, 1000};
    if (!port->setTimeouts(m_timeouts)) {
        ShowPortError("SetCommTimeouts()");
    } else if (!port->setEventMask(dwCommEvents)) {
        ShowPortError("SetCommMask()");
    } else if (!port->getState(m_lineState)) {
        ShowPortError("GetCommState()");
    } else {
        m_lineState.eventChar = 'q';
        m_lineState.rtsOn = true;
        const auto parsed = LineSettings::parse(settings);
        if (!parsed || !parsed->applyTo(m_lineState.attrs)) {
            errno = EINVAL;
            ShowPortError("BuildCommDCB()");
        } else if (!port->setState(m_lineState)) {
            ShowPortError("SetCommState()");
        }
    }
    port->purge();
    lock.unlock();

    Trace(QString::asprintf("Initialisation for communicationport %u completed.\nUse Startmonitor to communicate.\n",
                            portnr));
    return true;
}

bool SerialPort::StartMonitor()
{
    // A second monitor on the same port would race the first for every byte.
    if (m_bMonitorRunning.load() || !m_hStopEvent)
        return false;
    if (m_monitorThread.joinable())
        m_monitorThread.join();  // ended on its own (device gone)
    m_monitorExitCode.store(0);
    m_bMonitorRunning.store(true);
    try {
        m_monitorThread = std::thread(&SerialPort::CommThread, this);
    } catch (const std::system_error &) {
        m_bMonitorRunning.store(false);
        return false;
    }
    Trace(QStringLiteral("Thread started\n"));
    return true;
}

void SerialPort::StopMonitor()
{
    if (m_hStopEvent)
        m_hStopEvent->set();
}

void SerialPort::RequestWrite(const std::uint8_t *bytes, int count)
{
    Q_ASSERT_X(m_device.load() != nullptr, "RequestWrite", "m_hComm != 0");
    Q_ASSERT(count <= m_writeBufferSize);
    if (!m_pWriteBuffer || !m_hWriteRequest || count < 0 || count > m_writeBufferSize)
        return;
    {
        std::lock_guard lock(m_lock);
        if (count > 0)
            std::memcpy(m_pWriteBuffer.get(), bytes, static_cast<std::size_t>(count));
        m_writeCount = count;
        ++m_lastRequest;
    }
    m_hWriteRequest->set();
}

bool SerialPort::TryRequestWrite(const std::uint8_t *bytes, int count)
{
    if (!m_pWriteBuffer || !m_hWriteRequest || count < 0 || count > m_writeBufferSize)
        return false;
    {
        std::lock_guard lock(m_lock);
        if (m_device.load() == nullptr)
            return false;
        if (count > 0)
            std::memcpy(m_pWriteBuffer.get(), bytes, static_cast<std::size_t>(count));
        m_writeCount = count;
        ++m_lastRequest;
    }
    m_hWriteRequest->set();
    return true;
}

void SerialPort::ShowPortError(const char *callName)
{
    // The box's wording and the call names it quotes ("ReadFile()",
    // "GetOverlappedResults() in ReadFile()", ...) stay as they are: operators
    // and their support notes may rely on them.
    const int error = errno;
    const std::string systemText = SystemErrorText(error);
    PortErrorReport report;
    report.caption = QStringLiteral("Application Error");
    report.text = QString::asprintf("WARNING:  %s Failed with the following error: \n%s\nPort: %u\n", callName,
                                    systemText.c_str(), m_portNr);
    report.callName = callName;
    report.error = error;
    report.portNr = m_portNr;
    // A device that went away while it is watched for must not keep the
    // monitor waiting for the operator: it could not reopen the device when
    // it returns. That one box stays up without holding anyone.
    report.waitsForOperator = !(m_reopenWhenBack && IsDeviceLostError(error));
    const auto deliver = [this, &report] {
        if (m_errorHandler)
            m_errorHandler(report);
        else
            qWarning().noquote() << report.text.trimmed();
    };
    if (m_pOwner && !m_pOwner->isOwnerThread())
        m_pOwner->invoke(deliver);
    else
        deliver();
}

bool SerialPort::WaitForReturn()
{
    // Requests made before the loss belong to the device that went.
    m_hWriteRequest->reset();
    const std::array<Waitable, 1> stop{m_hStopEvent->waitable()};
    // Often enough to be back within about a second of the device's return.
    constexpr int kRetryMs = 200;
    std::string foreignTold;
    for (;;) {
        if (WaitForAny(stop, kRetryMs).index == 0)
            return false;
        // The path is looked up afresh each time: a link that points at
        // another device now (re-plugged into another socket) is followed.
        // But a kernel name or a pty number may have gone to another device
        // meanwhile: only the one that was lost is taken.
        const serial::DeviceIdentity now = serial::IdentifyDevice(m_devicePath);
        if (now.present) {
            const serial::SameDevice same = serial::IsSameDevice(m_identity, now);
            if (!same.same) {
                if (same.why != foreignTold) {
                    foreignTold = same.why;
                    {
                        std::lock_guard guard(m_foreignLock);
                        m_foreignReason = same.why;
                    }
                    const QString text = QString::fromLocal8Bit(same.why.c_str()) +
                                         QStringLiteral(". Still waiting for the encoder.");
                    Trace(text + QLatin1Char('\n'));
                    if (m_foreignHandler)
                        m_pOwner->invoke([this, text] { m_foreignHandler(text); });
                }
                continue;
            }
        }
        auto device = SerialDevice::open(m_devicePath);
        if (!device)
            continue;  // still absent, or settling (no permission yet)
        LineState state = m_lineState;
        if (!device->setTimeouts(m_timeouts) || !device->setEventMask(m_eventMask) || !device->setState(state) ||
            !device->purge())
            continue;  // not ready to take its settings yet
        {
            std::lock_guard guard(m_foreignLock);
            m_foreignReason.clear();
        }
        {
            std::lock_guard lock(m_lock);
            // Whatever was asked for while the device was away is dropped
            // with the request: nothing is sent twice, or late.
            m_hWriteRequest->reset();
            m_device.store(device.release());
        }
        Trace(QString::asprintf("Communicationport %u is back.\n", m_portNr));
        m_pOwner->sendMessage(WM_PORT_BACK, 0, m_portNr);
        return true;
    }
}

void SerialPort::CommThread(SerialPort *port)
{
    const int code = port->MonitorLoop();
    port->m_monitorExitCode.store(code);
    MessageWindow *owner = port->m_pOwner;
    port->m_bMonitorRunning.store(false);
    // Whoever waits for the end looks at m_bMonitorRunning when woken.
    owner->wakeOwner();
}

int SerialPort::MonitorLoop()
{
    if (SerialDevice *port = m_device.load()) {
        std::lock_guard lock(m_lock);
        port->purge();
    }

    for (;;) {
        // The port event is level-triggered here: input waiting (or a hang-up)
        // keeps its waitable signalled until the bytes are read, so a wait
        // that "completes at once" needs no separate path.
        SerialDevice *port = m_device.load();
        if (port) {
            m_overlapped.hEvent = port->eventWaitable();
        } else {
            m_overlapped.hEvent = Waitable{};
            errno = EBADF;
            ShowPortError("WaitCommEvent()");
        }
        m_waitEvents[1] = m_overlapped.hEvent;

        const WaitResult r = WaitForAny(m_waitEvents);
        bool alive = true;
        switch (r.index) {
        case 0: {
            std::lock_guard lock(m_lock);
            ClosePort();
            return kMonitorExitCode;
        }
        case 1: {
            std::uint32_t mask = 0;
            port->getEventMask(mask);
            if (mask & EV_RXCHAR)
                alive = ReceiveChars(r.hangUp);
            else if (r.hangUp)
                alive = ReceiveChars(true);  // only to learn and report why
            if (!alive)
                break;
            if (mask & EV_CTS)
                m_pOwner->sendMessage(WM_PORT_CTS, 0, m_portNr);
            if (mask & EV_BREAK)
                m_pOwner->sendMessage(WM_PORT_BREAK, 0, m_portNr);
            if (mask & EV_ERR)
                m_pOwner->sendMessage(WM_PORT_ERROR, 0, m_portNr);
            if (mask & EV_RING)
                m_pOwner->sendMessage(WM_PORT_RING, 0, m_portNr);
            if (mask & EV_RXFLAG)
                m_pOwner->sendMessage(WM_PORT_RXFLAG, 0, m_portNr);
            break;
        }
        case 2:
            alive = WriteChar();
            break;
        default:
            // The wait itself failed (out of memory for poll): going round
            // again would only fail again at full speed.
            ShowPortError("WaitCommEvent()");
            alive = false;
            break;
        }
        if (!alive) {
            // The device is gone or stopped answering; its one error has been
            // reported. Close it so the owner sees no port, and end - or wait
            // for it to come back.
            {
                std::lock_guard lock(m_lock);
                ClosePort();
            }
            if (!m_reopenWhenBack || r.index < 0 || !WaitForReturn())
                return kMonitorExitCode;
        }
    }
}

bool SerialPort::ReceiveChars(bool hangUp)
{
    // Bytes the last input-queue query counted that are not read yet: they
    // are read one call each without asking the driver again, since only
    // this thread takes bytes from the line.
    int counted = 0;
    for (;;) {
        std::uint8_t byte = 0;
        bool got = false;
        bool failed = false;
        bool failedWaiting = false;
        bool confirm = false;
        int error = 0;
        SerialDevice *port = nullptr;
        {
            std::lock_guard lock(m_lock);
            port = m_device.load();
            int waiting = counted;
            if (!port) {
                failed = true;
                error = EBADF;
            } else if (waiting == 0 && !port->bytesWaiting(waiting)) {
                failed = true;
                error = errno;
            } else if (waiting == 0 && !hangUp) {
                return true;
            } else if (!port->readByte(byte, got, nullptr, false)) {
                // Nothing waits and the read fails at once: the device is gone.
                failed = true;
                error = errno;
            } else if (waiting == 0 && !got) {
                // A hang-up was reported and the read is "pending": whether
                // it was real is decided below, without the lock, so that a
                // write request is never held up by the wait.
                confirm = true;
            }
            counted = got && waiting > 0 ? waiting - 1 : 0;
        }
        if (confirm) {
            // Only the monitor thread closes the port while it runs, so the
            // device stays valid here without the lock.
            const std::array<Waitable, 2> objects{m_hStopEvent->waitable(), Waitable{port->fd(), true}};
            const int timeout = m_timeouts.readTotalConstant + m_timeouts.readTotalMultiplier;
            const WaitResult r = WaitForAny(objects, timeout);
            if (r.index == 0 || r.index == kWaitTimeout)
                return true;  // a stop to handle, or a false alarm
            {
                std::lock_guard lock(m_lock);
                if (r.index == kWaitFailed) {
                    failed = true;
                    failedWaiting = true;
                    error = errno;
                } else if (!port->readByte(byte, got, nullptr, false)) {
                    failed = true;
                    failedWaiting = true;
                    error = errno;
                }
            }
            if (!failed && !got) {
                if (r.hangUp) {
                    // Still reported and still nothing to read: wait out the
                    // read time-out (for a stop only), so that a line that
                    // keeps saying so is not polled at full speed.
                    const std::array<Waitable, 1> stop{m_hStopEvent->waitable()};
                    WaitForAny(stop, timeout);
                }
                return true;
            }
            hangUp = false;
        }
        // The report waits for the owner's thread, which may need m_lock for a
        // write request meanwhile: never make it with the lock held.
        if (failed) {
            errno = error;
            ShowPortError(failedWaiting ? "GetOverlappedResults() in ReadFile()" : "ReadFile()");
            return false;
        }
        if (got)
            m_pOwner->sendMessage(WM_PORT_RXCHAR, byte, m_portNr);
    }
}

bool SerialPort::WriteChar()
{
    m_hWriteRequest->reset();
    bool failed = false;
    int error = 0;
    {
        std::lock_guard lock(m_lock);
        SerialDevice *port = m_device.load();
        m_writtenRequest = m_lastRequest.load();
        int written = 0;
        if (!port) {
            failed = true;
            error = EBADF;
        } else {
            port->purge();
            if (!port->write(m_pWriteBuffer.get(), m_writeCount, written)) {
                failed = true;
                error = errno;
            }
        }
    }
    if (failed) {
        errno = error;
        ShowPortError("WriteFile()");
    }
    // wParam carries the write's errno (0: the driver took every byte), so the
    // owner can record what became of the frame.
    m_pOwner->sendMessage(WM_PORT_WRITTEN, failed ? static_cast<std::uintptr_t>(error ? error : EIO) : 0, m_portNr);
    return !(failed && IsDeviceLostError(error));
}

}  // namespace sorrel
