#pragma once
// What carddesk-ports knows and does, apart from any window: the serial
// devices present, COM1-COM9 as the programs resolve them, edits to one port
// map file, and the texts of the listing. The window and the commands both
// work through these functions, so the tests drive them without a display.

#include "platform/ports/ComPorts.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace portsetup {

// Where devices are looked for. The defaults are the machine's own; the
// variables CARDDESK_DEV_ROOT, CARDDESK_BYID_ROOT and CARDDESK_SYSFS_ROOT
// exist so that tests can stand ptys, links and a folder in for USB adapters
// and sysfs.
struct DeviceRoots {
    QString dev = QStringLiteral("/dev");
    QString byId = QStringLiteral("/dev/serial/by-id");
    QString byPath = QStringLiteral("/dev/serial/by-path");
    QString sysfs = QStringLiteral("/sys");

    bool isMachines() const { return dev == QLatin1String("/dev"); }
    static DeviceRoots fromEnvironment();
};

struct SerialDeviceInfo {
    QString device;  // /dev/ttyUSB0
    QString byId;    // its /dev/serial/by-id name, empty when it has none
    QString byPath;  // its /dev/serial/by-path name (the USB socket), empty when none
    QString heldBy;  // "process 1234 (sorrel)" while a program holds it, else empty
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;

    QString vidPid() const;  // "0403:6001", empty when unknown
    // A USB adapter without a serial number: its by-id name is the same for
    // every adapter of its kind.
    bool lacksSerial() const { return vendorId.has_value() && serialNumber.isEmpty(); }
    // The name to store for it: the by-id name, or for an adapter without a
    // serial number its by-path name (see stableNameNote); empty when it
    // has neither.
    QString stableName() const;
    // Why the by-path name was chosen, for the operator; empty otherwise.
    QString stableNameNote() const;
    bool operator==(const SerialDeviceInfo &) const = default;
};

// The serial devices present now, sorted by device path.
std::vector<SerialDeviceInfo> ScanDevices(const DeviceRoots &roots);

// A path names a device that is there now (links followed).
bool DevicePresent(const QString &path);

struct PortEntry {
    int number = 0;
    QString device;  // as mapped (often a by-id name)
    carddesk::PortSource source = carddesk::PortSource::Default;
    QString origin;  // variable or file that gave it
    bool present = false;
    QString now;  // where a link points now, empty when absent or not a link
    QString notes;
    bool misSet = false;  // the entry cannot be used (notes say why); nothing opens
    QString heldBy;       // "process 1234 (sorrel)" while a program holds it
    // The desk's entry this user's own hides, and the desk's map holding it;
    // empty when nothing is hidden.
    QString shadowedDevice;
    QString shadowedOrigin;

    QString name() const { return QStringLiteral("COM%1").arg(number); }
    bool operator==(const PortEntry &) const = default;
};

// COM1-COM9 as every program of the suite resolves them now.
std::vector<PortEntry> ListPorts();

// A port's state in words: "MIS-SET", "not set" (no mapping: the default
// line), "present" or "ABSENT".
QString PortStateText(const PortEntry &p);

// "environment", "user map", "desk map", "default".
QString SourceText(carddesk::PortSource source);

// One port map file being edited; nothing reaches the disk before save().
class PortMapFile {
public:
    explicit PortMapFile(QString path);
    const QString &path() const { return m_path; }
    // The value for COMn in the file as edited; empty when none.
    QString entry(int number) const;
    void set(int number, const QString &device);
    // Removes COMn's line from the file on save.
    void clear(int number);
    bool modified() const { return m_modified; }
    // Creates the folder when missing and writes the file whole (temporary
    // file beside it, synced, renamed over it). False with a reason.
    bool save(QString *error);

private:
    QString m_path;
    std::vector<std::pair<int, std::optional<QString>>> m_edits;  // nullopt: cleared
    bool m_modified = false;
};

// What to store for a device the operator names: "ttyUSB0", "/dev/ttyUSB0",
// a by-id name or another link. A device that has a stable name is stored
// under it, so the mapping survives re-plugging. Fails, with a reason, for a
// name that is not there or not a character device.
struct DeviceChoice {
    QString value;
    QString error;
    QString note;  // why a by-path name was stored, when it was
    bool ok() const { return error.isEmpty(); }
};
DeviceChoice DeviceToStore(const QString &given, const std::vector<SerialDeviceInfo> &devices,
                           const DeviceRoots &roots);

// The listing as a plain table and as JSON.
QString FormatTable(const std::vector<SerialDeviceInfo> &devices, const std::vector<PortEntry> &ports);
QByteArray FormatJson(const std::vector<SerialDeviceInfo> &devices, const std::vector<PortEntry> &ports);

// "Test": opens the device exclusively at 9600 8N1, closes it, and says in
// plain words what happened.
struct TestResult {
    bool free = false;
    QString text;
};
TestResult TestDevice(const QString &label, const QString &device);

}  // namespace portsetup
