#pragma once
// The one way every program of the suite opens a serial device.
//
// A device has many names (/dev/ttyUSB0, a /dev/serial/by-id link, any link
// an administrator made), so everything that keeps two programs off one
// encoder is taken on the device itself, never on the name given:
//   - the UUCP lock file is named after the resolved device, in the folder
//     and with the name Qt SerialPort uses, so a Qt-based opener and this one
//     refuse each other; live locks are respected whether another serial tool
//     wrote them (the PID as ten characters and a newline) or QLockFile did
//     (PID, application, host); only the lock of a process that is gone is
//     removed;
//   - flock on the descriptor, which other Linux serial tools take;
//   - TIOCEXCL, which keeps out every other opener except root.
// Anything that is not a terminal device is refused before a byte could be
// written to it; the open itself is non-blocking, so a FIFO cannot hang it.
// The line is left raw, 9600 8N1, no flow control, RTS on, whatever state
// the previous user left it in.
//
// Threads: both calls may run on any thread; the lock files of open ports are
// kept in a process-wide table behind a mutex. Errors: never thrown; the
// outcome says which fault and why, in words an operator can act on.
// Ownership: with fault None the caller owns fd and gives it back through
// CloseExclusive, which also releases the lock file.

#include <string>
#include <sys/types.h>

namespace carddesk::serial {

enum class OpenFault { None, Absent, PermissionDenied, HeldByOther, StaleLockNotRemovable, NotATerminal, Other };

struct OpenOutcome {
    int fd = -1;  // open, locked, flock'ed, TIOCEXCL, raw 9600 8N1 without flow control
    OpenFault fault = OpenFault::None;
    std::string device;    // the resolved device path (symlinks followed)
    std::string lockFile;  // the UUCP lock file taken or seen
    long holderPid = 0;    // the process a live or stale lock names, where it says
    std::string reason;    // what went wrong and what to do about it, for the operator
    int error = 0;         // the system's error number behind the fault, 0 when none

    bool ok() const { return fault == OpenFault::None; }
};

// What the device is opened as, so that the words name it: "the encoder is
// unplugged" sends an operator whose encoder works to the wrong cable when
// it is the card reader that is missing, and a port merely being tried may
// be meant for either.
enum class DeviceRole { Encoder, CardReader, Port };

// "the encoder", "the card reader", "the device".
std::string DeviceRoleText(DeviceRole role);

OpenOutcome OpenExclusive(const std::string &path, DeviceRole role);

// Closes without waiting for unsent output (a caller that wants its bytes out
// drains first), drops flock and TIOCEXCL and releases our lock file.
void CloseExclusive(int fd, const std::string &lockFile);

// Puts an open terminal in the state OpenExclusive leaves it in. False with
// errno set when the terminal refuses its attributes.
bool MakeLineRaw(int fd);

// The errno a caller that reports only an error number should see for a fault
// (EBUSY for a held port, EACCES, ENOENT, ENOTTY, ...).
int ErrnoForFault(const OpenOutcome &outcome);

// The lock-file PID of a UUCP lock file's contents: the ASCII forms (ten
// characters and a newline, or QLockFile's first line) and the old four-byte
// binary form. 0 when it names none.
long LockFilePid(const std::string &contents);

// Who holds a device now, found without opening it (an open would touch the
// line): a live UUCP lock file under the device's resolved name, else a
// process the kernel lists with flock on it. pid 0 when nobody is seen;
// a holder that uses only TIOCEXCL is not seen.
struct DeviceHolder {
    long pid = 0;
    std::string lockFile;  // the lock file that names it, when one does
    std::string text;      // "process 1234 (sorrel)", empty when nobody
};
DeviceHolder HolderOf(const std::string &path);

// What a user who may not open a device is told. group is the device's group
// ("dialout"), user this process's user; listed says the group's member list
// names the user, active that this process has the group already. owner and
// mode are the device's (mode as its permission bits, 0660).
struct PermissionFacts {
    std::string device;
    std::string group;
    std::string user;
    bool listed = false;
    bool active = false;
    std::string owner = "root";
    unsigned mode = 0660;
    DeviceRole role = DeviceRole::Port;  // named in the remedy ("plug the encoder in again")
};
std::string PermissionDeniedReason(const PermissionFacts &facts);

// The facts for a device this process could not open.
PermissionFacts PermissionFactsFor(const std::string &device, DeviceRole role);

}  // namespace carddesk::serial
