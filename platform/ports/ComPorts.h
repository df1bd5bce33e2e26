#pragma once
// The programs name serial ports as the desk does, COM1 to COM9. One resolver
// turns such a name into a device for every program; the first of these that
// gives a path wins:
//   1. the environment variable CARDDESK_COMn, when set and not empty;
//   2. COMn= in section [Ports] of the user's map,
//      $XDG_CONFIG_HOME/carddesk/ports.ini (~/.config/carddesk/ports.ini);
//   3. the same in the desk's map, /etc/carddesk/ports.ini;
//   4. /dev/ttyS<n-1>.
// Values are device paths, usually the stable /dev/serial/by-id name of a USB
// adapter, so that a re-plugged encoder that comes back as ttyUSB1 is still
// COM1. A mapped device that is absent stays the answer (opening it then says
// "absent"): falling through to another device would send card frames to a
// line the operator never chose.

#include <optional>
#include <string>
#include <string_view>

namespace carddesk {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 9;

enum class PortSource { Environment, UserMap, SystemMap, Default };

struct PortResolution {
    std::string device;  // empty only for a number outside 1-9
    PortSource source = PortSource::Default;
    std::string origin;  // the variable or file that gave the device
    // Entries that were passed over on the way (a map that is not a regular
    // file, a value that is not an absolute path), in words for the operator;
    // empty when nothing was.
    std::string notes;
};

PortResolution ResolveComPort(int portNumber);

// Device path for COMn; empty for a number outside 1-9.
std::string ComPortDevicePath(int portNumber);

// "COM3" (any case, blanks around it ignored) gives 3; anything that is not
// COM followed by one digit 1-9 gives nothing.
std::optional<int> ParseComPortName(std::string_view name);

// Where the two maps live. The desk's folder is /etc/carddesk unless
// CARDDESK_SYSCONFDIR names another one; that variable exists so that tests
// and a scratch install never touch the machine's own map.
std::string UserPortMapPath();
std::string SystemPortMapPath();

// The key of COMn in a map file ("COM3").
std::string ComPortKey(int portNumber);
inline constexpr std::string_view kPortMapSection = "Ports";

// Reads COMn from one map file. Nothing when the file is missing or holds
// no usable value; a problem worth telling (not a regular file, unreadable,
// a value that is not an absolute path) goes to *note.
std::optional<std::string> ReadPortMapEntry(const std::string &file, int portNumber, std::string *note);

}  // namespace carddesk
