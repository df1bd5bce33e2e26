#pragma once
// Which device a port name stands for, beyond its name: what a watcher that
// lost the encoder compares before it opens whatever has the name now.
//
// A kernel name (/dev/ttyUSB0) goes to whichever adapter is plugged in first,
// and a pty number to whichever program asks for one next, so a name that
// comes back is not proof that the encoder did. In order of trust:
//   1. a USB adapter's vendor, product and serial number from sysfs
//      (/sys/class/tty/<name>/device and the USB device above it); an adapter
//      without a serial number also keeps its /dev/serial/by-path name (the
//      socket it is plugged into), when udev made one;
//   2. otherwise the /dev/serial/by-id or by-path name udev gave it;
//   3. otherwise a configured name that is a link of its own (an
//      administrator's /dev/carddesk-encoder) stands for whatever it points
//      at; a device node named directly is the same only while it is the
//      same node; for a pseudo-terminal, the same node the same number was
//      handed out with (its change time), since a pty that went away never
//      comes back and its number goes to the next program that asks.
//
// The roots exist so that tests can stand a folder in for sysfs and /dev.
// Threads: plain functions of their arguments and the file system.

#include <string>
#include <sys/types.h>

namespace carddesk::serial {

struct IdentityRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    // CARDDESK_SYSFS_ROOT and CARDDESK_DEV_ROOT, where set; the machine's
    // own folders otherwise.
    static IdentityRoots fromEnvironment();
};

struct DeviceIdentity {
    std::string name;             // the name as given
    bool present = false;         // a character device is at the name now
    std::string device;           // the name with links followed ("/dev/ttyUSB0")
    std::string kernelName;       // "ttyUSB0"
    dev_t number = 0;             // the device number, for a node named directly
    long long nodeChangedNs = 0;  // the node's change time: a pty's, from when its number was handed out
    bool nameIsLink = false;      // the configured name is a link of its own
    std::string vendor;           // USB idVendor ("0403"), empty when not USB
    std::string product;          // USB idProduct ("6001")
    std::string serial;           // USB serial, empty when the adapter has none
    std::string byId;             // a /dev/serial/by-id name that points at it
    std::string byPath;           // a /dev/serial/by-path name that points at it

    bool isUsb() const { return !vendor.empty() && !product.empty(); }
    // In words for the operator: "USB 0403:6001 serial A1B2C3", or the
    // stable name, or the device.
    std::string describe() const;
};

// The identity of what the name given stands for now.
DeviceIdentity IdentifyDevice(const std::string &name, const IdentityRoots &roots = IdentityRoots::fromEnvironment());

struct SameDevice {
    bool same = false;
    std::string why;  // when not: what is at the name now, for the operator
};

// Whether what the name holds now is the device that was lost.
SameDevice IsSameDevice(const DeviceIdentity &was, const DeviceIdentity &now);

}  // namespace carddesk::serial
