#pragma once
// The serial-port component that the form programs drive: the members they
// set, read and handle on it, on the window's thread. The port is opened the
// way every program of the suite opens one (PortOpen.h), and read and
// written through the window's own event loop.
//
// A failing operation does what the component's contract says (an error the
// caller may ignore): the setter returns false, lastError() says why, and the
// state stays as it was. Nothing throws.
//
// Threads: one control belongs to the thread that created it (the window's);
// every member is called there and OnComm is raised there, never in the
// middle of one of its own setters (events found inside a setter arrive as a
// later window event). A handler may close the port or destroy the control.
//
// Events besides comEvReceive: comEventRxOver once per spell of overflow
// (until Input empties the buffer); comEventTxFull when an Output is refused
// because the line has stalled with OutBufferSize bytes unsent; comEventDCB
// when the device does not take the line settings (the port stays open);
// comEventDeviceLost once, with the port already closed (and once more for
// each device that is not the lost one found under its name meanwhile, with
// lastErrorText saying so); comEvSend when the
// unsent bytes fall below SThreshold (SThreshold >= 1). Modem-line events
// (CTS, DSR, CD, ring) are not raised: a terminal reports them only when
// asked, and nothing here needs them.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace carddesk {

// Codes of CommEvent.
enum CommEventCode : int {
    comEvSend = 1,     // send buffer below SThreshold
    comEvReceive = 2,  // at least RThreshold characters wait
    comEvCTS = 3,
    comEvDSR = 4,
    comEvCD = 5,
    comEvRing = 6,
    comEvEOF = 7,
    comEventBreak = 1001,
    comEventCTSTO = 1002,
    comEventDSRTO = 1003,
    comEventFrame = 1004,
    comEventOverrun = 1006,
    comEventCDTO = 1007,
    comEventRxOver = 1008,  // receive buffer full: the excess was dropped
    comEventRxParity = 1009,
    comEventTxFull = 1010,
    comEventDCB = 1011,  // line-settings error
    // The device went away while open (a USB encoder unplugged). The port is
    // closed when this is raised: PortOpen reads false. Raised again while
    // watching when a device that is not the lost one appears under its
    // name (lastErrorText: "... is not the encoder ..."); that one is left
    // alone.
    comEventDeviceLost = 1012,
    // The device lost earlier is back and open again, with the same port
    // number and settings: PortOpen reads true. After a loss the control
    // watches the path COMn names (looked up afresh, so a link that now
    // points at another device counts) and reopens it, if it is the same
    // device (same USB adapter; else same stable name), within about a second
    // of its return; an absent or not-yet-permitted device is taken as still
    // settling and tried again. Nothing written before the loss is sent to
    // it. setPortOpen (either way) or setCommPort ends the watching.
    comEventDeviceBack = 1013,
};

enum class CommError {
    None,
    InvalidPortNumber,  // CommPort outside 1-9
    PortAlreadyOpen,    // CommPort set while open
    PortNotOpen,        // Output or Input with the port closed
    PortUnavailable,    // absent, held by another program, or no permission
    InvalidSettings,    // a Settings text the contract does not accept
    InvalidProperty,    // a buffer size or threshold out of range
    WriteFailed,
};

class CommControl : public QObject {
    Q_OBJECT
public:
    explicit CommControl(QObject *parent = nullptr);
    // Flushes what was written and closes the port.
    ~CommControl() override;

    int CommPort() const;
    bool setCommPort(int port);

    // "9600,n,8,1": baud, parity (n e o m s), data bits (4-8), stop bits (1, 1.5, 2).
    QString Settings() const;
    bool setSettings(const QString &settings);

    int InBufferSize() const;
    bool setInBufferSize(int size);
    int OutBufferSize() const;
    bool setOutBufferSize(int size);
    int SThreshold() const;
    bool setSThreshold(int n);
    int RThreshold() const;
    bool setRThreshold(int n);
    // Stored only: the line is set up with parity checking off (INPCK
    // cleared), so no received character is ever replaced.
    QString ParityReplace() const;
    bool setParityReplace(const QString &c);

    bool PortOpen() const;
    // true opens CommPort exclusively with Settings; false closes (after
    // flushing what was written).
    bool setPortOpen(bool open);

    // Sends every byte, in order.
    bool setOutput(const QByteArray &bytes);
    // Sends the text one byte per character (character code = byte value).
    bool setOutput(const QString &text);

    // Everything received so far, removed from the buffer; one character per
    // byte. Empty when the port is closed.
    QString Input();
    QByteArray InputBytes();

    // The reason for the current OnComm.
    int CommEvent() const;

    CommError lastError() const;
    QString lastErrorText() const;  // plain words for an operator

    // The device path the port number maps to (see ComPorts.h).
    QString devicePath() const;
    // How every message names the port: "COM1 (/dev/ttyUSB0)".
    QString portLabel() const;

    // The encoder's line as the suite's programs use it: its settings
    // (9600,n,8,1), an input buffer of 1024 and an output buffer of 512
    // bytes, no send event, "?" as the parity replacement, and the receive
    // threshold given (0: no receive event). The port number is left alone.
    // False, with lastError, when a value is refused (a threshold out of
    // range).
    bool setUpEncoderLine(int rThreshold);

signals:
    // Raised on the window's thread; handlers read CommEvent().
    void OnComm();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace carddesk
