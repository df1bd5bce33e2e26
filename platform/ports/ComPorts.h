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
// line the operator never chose. For the same reason an entry that cannot be
// used (a value that is no absolute path, a map that exists but cannot be
// read) stops the resolution with the reason; an empty value ("COM1=") counts
// as no entry.

#include <optional>
#include <string>
#include <string_view>

namespace carddesk {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 9;

enum class PortSource { Environment, UserMap, SystemMap, Default };

struct PortResolution {
    std::string device;  // empty for a number outside 1-9 and when mis-set
    PortSource source = PortSource::Default;
    std::string origin;  // the variable or file that gave the device, or that is mis-set
    // What the operator should know about the way the answer was found: the
    // mis-set reason below when there is one, or that this user's own entry
    // hides the desk's; empty otherwise.
    std::string notes;
    // The desk's entry that this user's own entry hides: an operator's trial
    // mapping left behind keeps the whole desk's mapping out of this account,
    // and nothing else would say so.
    std::optional<std::string> shadowedDevice;
    std::string shadowedOrigin;  // the desk's map file that holds it
    // Why no device could be given: "COM1 is mis-set in FILE: WHY". Empty
    // when device was found (or the number is outside 1-9).
    std::string misSet;
};

PortResolution ResolveComPort(int portNumber);

// Device path for COMn; empty for a number outside 1-9 or a mis-set entry.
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

// How every program names a port to the operator: "COM1 (/dev/ttyUSB0)".
std::string ComPortLabel(int portNumber, const std::string &device);

// Where a port's device came from, in a sentence for a message about it:
// the variable, this user's own map or the desk's map (each by its file), or
// no map at all; and when this user's entry hides the desk's, that too and
// how to go back to the desk's. Empty for a number outside 1-9.
std::string ComPortOrigin(int portNumber, const PortResolution &resolution);
inline constexpr std::string_view kPortMapSection = "Ports";

// COMn in one map file: no device and no reason when the file is missing or
// has no value for it; a device; or, when the file is there but cannot be
// read or its value cannot be used, the reason ("COM1 is mis-set in FILE:
// WHY") and no device.
struct PortMapEntry {
    std::optional<std::string> device;
    std::string misSet;
};
PortMapEntry ReadPortMapEntry(const std::string &file, int portNumber);

}  // namespace carddesk
