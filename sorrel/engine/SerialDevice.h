#pragma once
// One serial device opened by path, for the engine's monitor-thread design:
// raw handle, line state, time-outs, purge, bytes waiting, one-byte reads and
// buffer writes that wait for completion within the time-outs, and a
// waitable for "input ready or hang-up".
//
// Every call that can fail returns false and leaves the reason in errno, the
// calling thread's last error, for the caller's error box. A pty is not a
// UART: its speed is stored and ignored and its modem-line ioctls fail with
// ENOTTY; both count as success here ("not supported" is not a failure).
//
// Exclusive open goes through OpenExclusive (PortOpen.h): the lock file named
// after the resolved device, flock and TIOCEXCL keep every other opener out,
// whichever name of the device it uses.

#include "platform/serial/LineSettings.h"
#include "platform/serial/PortOpen.h"
#include "platform/serial/SystemError.h"
#include "sorrel/engine/WaitForAny.h"

#include <cstdint>
#include <memory>
#include <string>
#include <termios.h>

namespace carddesk {

// Port events a monitor may ask for.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

// The five port time-outs, in milliseconds. A read waits at most
// readTotalConstant + readTotalMultiplier per byte; a write of n bytes at most
// writeTotalConstant + n * writeTotalMultiplier.
struct CommTimeouts {
    int readInterval = 0;
    int readTotalMultiplier = 0;
    int readTotalConstant = 0;
    int writeTotalMultiplier = 0;
    int writeTotalConstant = 0;
};

// The device's line state: its terminal attributes plus what a terminal has
// no field for.
struct LineState {
    termios attrs{};
    char eventChar = 0;  // the character that EV_RXFLAG stands for
    bool rtsOn = false;  // hold RTS on while open
};

class SerialDevice {
public:
    // Opens path for reading and writing, non-blocking, not as the
    // controlling terminal, exclusively. Null with errno set on failure:
    // EBUSY when another program of the suite (or, for a non-root caller,
    // any program) holds the device, ENOTTY when path is no terminal.
    // outcome, when given, receives the whole story for the operator.
    static std::unique_ptr<SerialDevice> open(const std::string &path, serial::OpenOutcome *outcome = nullptr);
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    const std::string &path() const { return m_path; }
    int fd() const { return m_fd; }

    bool setTimeouts(const CommTimeouts &t);

    bool setEventMask(std::uint32_t mask);
    bool getEventMask(std::uint32_t &mask) const;

    bool getState(LineState &state) const;
    bool setState(const LineState &state);

    // Drops unread input and unsent output.
    bool purge();

    // Bytes received and not yet read (FIONREAD).
    bool bytesWaiting(int &count) const;

    // Reads at most one byte. With input waiting it returns at once;
    // otherwise it waits up to the read time-out (or not at all with
    // wait false). got tells whether a byte came; a time-out is success with
    // got false. A device that is gone fails with EIO (a hung-up terminal
    // reads 0 bytes forever). failedWaiting, when given, tells a failure of
    // the wait for a byte from a failure of the read itself.
    bool readByte(std::uint8_t &byte, bool &got, bool *failedWaiting = nullptr, bool wait = true);

    // Writes count bytes, waiting for room up to the write time-out.
    // written says how many went; a time-out is success with fewer.
    bool write(const std::uint8_t *data, int count, int &written);

    // Signalled while input waits (when monitored) or the device hung up.
    Waitable eventWaitable() const;

private:
    SerialDevice(std::string path, int fd, std::string lockFile);

    std::string m_path;
    int m_fd = -1;
    std::string m_lockFile;
    CommTimeouts m_timeouts;
    std::uint32_t m_eventMask = 0;
    char m_eventChar = 0;
    bool m_rtsOn = false;
};

}  // namespace carddesk
