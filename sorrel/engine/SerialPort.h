#pragma once
// The serial engine of the writer: one port on behalf of one owner window.
// It opens and configures the port, runs a monitor thread that waits at once
// for a stop request, a port event and a write request (in that priority),
// reads every received byte and reports each to the owner as a synchronous
// window message, writes what the owner hands it, and shows an error box
// when a port call fails.
//
// Messages to the owner (lParam is always the port number):
//   WM_PORT_BREAK, WM_PORT_CTS, WM_PORT_ERROR, WM_PORT_RING, WM_PORT_RXFLAG
//       after every port event, for each of those events in the mask;
//   WM_PORT_RXCHAR  once per byte read, wParam = the byte;
//   WM_PORT_WRITTEN after every write request handled, written or not.
// On this platform a port event is input arriving or the device going away;
// the modem-line events are never raised by a tty on their own, so they are
// sent only as companions of an input event, as the mask asks.
//
// Thread safety
//   Construction, SetUpPort, StartMonitor, StopMonitor, RequestWrite and
//   destruction belong to the owner's thread (the thread that made the
//   owner MessageWindow) and must not run concurrently with each other.
//   ShowPortError may run on either thread; on the monitor thread it has the
//   owner's thread show the box and waits until the operator closes it.
//   The monitor thread touches the port only under m_lock (as do SetUpPort
//   and RequestWrite), never holds m_lock while it sends a message or shows a
//   box, and is the only thread that closes the port once it runs. PortOpen
//   and MonitorRunning may be asked on any thread at any time; every other
//   piece of state is the owner's while no monitor thread runs and is only
//   read by the monitor thread while it runs.
//   SetUpPort on a monitored port and destruction wait for the monitor thread
//   to end; while they wait they go on handling the messages the thread sends,
//   so they neither deadlock against a message in flight nor spin.
//
// Caller errors (checked by assertions in debug builds): SetUpPort needs
// "portnr > 0 && portnr < 10" and "pPortOwner != NULL"; RequestWrite needs an
// open port ("m_hComm != 0", quoted under the design's name for the device)
// and no more bytes than the write buffer holds.
// Release builds refuse those calls instead of touching memory they must not.

#include "platform/serial/DeviceIdentity.h"
#include "sorrel/engine/ManualResetEvent.h"
#include "sorrel/engine/MessageWindow.h"
#include "sorrel/engine/SerialDevice.h"
#include "sorrel/engine/WaitForAny.h"

#include <QMessageBox>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorrel {

inline constexpr unsigned WM_PORT_BREAK = carddesk::WM_USER + 1;
inline constexpr unsigned WM_PORT_CTS = carddesk::WM_USER + 2;
inline constexpr unsigned WM_PORT_ERROR = carddesk::WM_USER + 4;
inline constexpr unsigned WM_PORT_RING = carddesk::WM_USER + 5;
inline constexpr unsigned WM_PORT_RXCHAR = carddesk::WM_USER + 7;
inline constexpr unsigned WM_PORT_RXFLAG = carddesk::WM_USER + 8;
inline constexpr unsigned WM_PORT_WRITTEN = carddesk::WM_USER + 9;
// The device came back after a loss and is open again (only with
// SetReopenWhenBack); wParam 0.
inline constexpr unsigned WM_PORT_BACK = carddesk::WM_USER + 10;

// The pending wait for a port event: what signals when it completes.
struct PortEventWait {
    carddesk::Waitable hEvent;
};

class SerialPort {
public:
    SerialPort();
    virtual ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens COM<portnr> (see ComPortDevicePath) and configures it. False when
    // the port cannot be opened (absent, or held by another program); true
    // when it is open, even if a configuration step failed and said so in
    // an error box.
    bool SetUpPort(carddesk::MessageWindow *pPortOwner, unsigned portnr = 1, unsigned baud = 19200, char parity = 'N',
                   unsigned databits = 8, unsigned stopbits = 1, std::uint32_t dwCommEvents = carddesk::EV_RXCHAR,
                   unsigned writebuffersize = 512);
    bool StartMonitor();
    // Asks the monitor thread to close the port and end; returns at once.
    void StopMonitor();
    // Copies the bytes for the monitor thread to send; returns at once. A
    // request not yet taken is replaced: only the latest is sent.
    void RequestWrite(const std::uint8_t *bytes, int count);
    // RequestWrite for an owner that cannot be sure the port is still there
    // (the device may go while a box is open): looks at the port under the
    // lock and requests nothing, returning false, when there is none.
    bool TryRequestWrite(const std::uint8_t *bytes, int count);
    // Why the last SetUpPort could not open its port (fault None after one
    // that did): the device, the lock file and the reason in plain words.
    const carddesk::serial::OpenOutcome &LastOpenOutcome() const { return m_openOutcome; }
    // Error box for a failed port call, with the system's text for the
    // calling thread's last error.
    void ShowPortError(const char *callName);

    // Re-plugging: with this on, a device that goes away does not end the
    // monitor. Its one error box is shown without waiting for the operator,
    // the port is closed (PortOpen false, and a write is refused) and the thread watches the path that COMn named at
    // set-up - a link that now points at another device counts - and opens
    // it again with the same settings within a fraction of a second of its
    // return, if it is the same device (same USB adapter, else the same
    // stable name: see DeviceIdentity.h); a device that is not is left alone
    // and the lost box says so. While it settles (absent, no permission yet)
    // it keeps trying.
    // Then it sends WM_PORT_BACK. Nothing requested before or during the
    // loss is sent to the returned device. A stop ends the watching. Off by
    // default. Owner's thread, before StartMonitor.
    void SetReopenWhenBack(bool on) { m_reopenWhenBack = on; }
    // While a lost device is watched for and another device holds its name:
    // why that one is not taken ("the device now at ... is not the
    // encoder ..."); empty otherwise. Any thread.
    std::string ForeignDeviceReason() const
    {
        std::lock_guard guard(m_foreignLock);
        return m_foreignReason;
    }

    // What the monitor thread ended with: 100 after a stop or after the
    // device went away; 0 while it runs or before it ever ran.
    int MonitorExitCode() const { return m_monitorExitCode.load(); }
    static constexpr int kMonitorExitCode = 100;

    // Whether a device is open now: false before set-up, after a stop, and
    // while a lost device is away (a write would be refused).
    bool PortOpen() const { return m_device.load() != nullptr; }
    // Whether the monitor thread is alive: from StartMonitor until it has
    // ended after a stop (or after a loss it does not wait out). Watching
    // for a lost device counts as running.
    bool MonitorRunning() const { return m_bMonitorRunning.load(); }

    // Write requests are numbered from 1 in the order made. WrittenRequest()
    // is the number of the request whose write WM_PORT_WRITTEN reports (its
    // wParam is that write's errno, 0 when every byte went); requests made
    // before it and never written were replaced by a later one.
    std::uint64_t LastRequest() const { return m_lastRequest.load(); }
    std::uint64_t WrittenRequest() const { return m_writtenRequest.load(); }

private:
    // Tests reach the few things a caller cannot (the device behind the
    // name, an error box without a port) through this; see the engine tests.
    friend struct SerialPortTestPeer;

    int m_writeCount = 1;
    // The open device, or null; the design calls it m_hComm, though it is
    // no handle but the device object itself.
    std::atomic<carddesk::SerialDevice *> m_device{nullptr};
    std::mutex m_lock;
    std::atomic<bool> m_bMonitorRunning{false};
    std::atomic<std::uint64_t> m_lastRequest{0};
    std::atomic<std::uint64_t> m_writtenRequest{0};
    std::unique_ptr<carddesk::ManualResetEvent> m_hWriteRequest;
    std::unique_ptr<carddesk::ManualResetEvent> m_hStopEvent;
    std::array<carddesk::Waitable, 3> m_waitEvents{};
    PortEventWait m_overlapped;
    carddesk::CommTimeouts m_timeouts;
    carddesk::LineState m_lineState;
    carddesk::MessageWindow *m_pOwner = nullptr;
    unsigned m_portNr = 0;
    std::unique_ptr<std::uint8_t[]> m_pWriteBuffer;
    std::uint32_t m_eventMask = 0;
    int m_writeBufferSize = 0;

    static void CommThread(SerialPort *port);
    int MonitorLoop();
    // Both return false when the device is gone or stopped answering.
    bool ReceiveChars(bool hangUp);
    bool WriteChar();
    void ClosePort();
    void WaitForMonitorEnd();
    // Watches for the lost device; true once it is open again, false on a stop.
    bool WaitForReturn();

    std::thread m_monitorThread;
    std::atomic<int> m_monitorExitCode{0};
    carddesk::serial::OpenOutcome m_openOutcome;
    bool m_reopenWhenBack = false;
    std::string m_devicePath;  // what COMn named at set-up, links unresolved
    // What the open device is beyond its name; after a loss only that device
    // is taken again. The monitor thread's while it watches.
    carddesk::serial::DeviceIdentity m_identity;
    mutable std::mutex m_foreignLock;
    std::string m_foreignReason;
    QPointer<QMessageBox> m_lostBox;  // owner's thread only
};

}  // namespace sorrel
