#pragma once
// What every opener of a serial line shares about the system: where a
// device's lock file goes, and the words for an error number.

#include <string>

namespace carddesk {

// Where the lock file of a device goes, as Qt SerialPort names it: the first
// usable of the UUCP lock folders, then "LCK.." and the device path without
// "/dev/" with every "/" made "_". Empty when no folder is usable.
std::string SerialLockFilePath(const std::string &devicePath);

// The system's text for an error number ("Input/output error").
std::string SystemErrorText(int errorNumber);

// Is this error the device going away (unplugged, pty master closed)?
bool IsDeviceLostError(int errorNumber);

// The text of a small file (a lock file, a /proc or sysfs entry), at most
// 4 KiB of it. The open never waits, so a FIFO planted under the name cannot
// hang the caller, and only a regular file is read: anything else reads as
// empty. error, when given, gets the open's errno (0 when it opened).
std::string ReadSmallFile(const std::string &path, int *error = nullptr);

}  // namespace carddesk
