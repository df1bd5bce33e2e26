/*
 * Finds the serial devices present, shows what each COM port resolves to, and edits one port map
 * file. ScanDevices gathers devices from several sources into records; DeviceToStore checks a name
 * the operator gives against those records and picks the name that best survives re-plugging.
 * PortMapFile keeps such choices as a list of pending edits until save() replays them, under a
 * lock, onto a fresh reading of the file. ListPorts takes its answers from the suite's resolver,
 * so it shows saved maps, not pending edits. FormatTable and FormatJson turn both lists into text
 * without touching the disk.
 */
#include "portsetup/PortSetup.h"

#include "platform/profile/PrivateProfile.h"
#include "platform/serial/DeviceIdentity.h"
#include "platform/serial/PortOpen.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portsetup {

namespace {

// Where a link points, worked out from its text alone: udev's by-id links
// are relative ("../../ttyUSB0"), and following them to the end would turn
// a stand-in device into whatever it stands for.
QString lexicalTarget(const QString &link)
{
    // readlink adds no terminating zero, so the byte count it returns is the only length to go by.
    char buf[4096];
    const QByteArray native = QFile::encodeName(link);
    const ssize_t n = ::readlink(native.constData(), buf, sizeof buf);
    // A path that is not a link gives -1. A count that fills the buffer may mean the target was
    // cut short, so that is refused too rather than used as a wrong path.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    QString target = QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
    if (!target.startsWith(QLatin1Char('/')))
        target = QFileInfo(link).absolutePath() + QLatin1Char('/') + target;
    // Cleaning works on the text alone. For a link in /dev/serial/by-id holding "../../ttyUSB0",
    // the joined path is /dev/serial/by-id/../../ttyUSB0, which becomes /dev/ttyUSB0.
    return QDir::cleanPath(target);
}

QString canonical(const QString &path)
{
    // Follows every link to the end, unlike lexicalTarget, and gives an empty string when nothing
    // exists there. Callers have to treat empty as "unknown", not as a path.
    return QFileInfo(path).canonicalFilePath();
}

bool sameDevice(const QString &a, const QString &b)
{
    // Equal texts match without a look at the disk, so this also holds for a path that is not
    // there.
    if (a == b)
        return true;
    const QString ca = canonical(a);
    // Without the empty check, two different paths that are both missing would compare equal,
    // since both canonical forms are empty.
    return !ca.isEmpty() && ca == canonical(b);
}

// Held around a map's read-change-rename: two editors at once (two
// --set commands, a command and the window) would otherwise each read the
// file before the other's rename and write back without the other's edit.
// The lock is a file of its own beside the map, because the map itself is
// replaced by every save and a lock on it would guard nothing.
class MapLock {
public:
    MapLock() = default;
    // A copy would hold the same descriptor number, and the second destructor would close it
    // again, by then perhaps some other file's.
    MapLock(const MapLock &) = delete;
    MapLock &operator=(const MapLock &) = delete;
    ~MapLock()
    {
        // Also runs after a failed take(), which leaves its descriptor open for this to close.
        if (m_fd >= 0)
            ::close(m_fd);  // drops the flock
    }

    // Waits a little for another editor to finish (its whole save takes
    // milliseconds), never without bound: a holder that hangs is reported.
    // ownerOnly: the lock of an account's own map, its owner's alone like
    // the map (and narrowed so when an older carddesk made it wider).
    bool take(const QString &lockPath, bool ownerOnly, QString *why)
    {
        // Call it once per object: a second call would overwrite m_fd and lose the first
        // descriptor. On false, *why is set, so why must not be null.
        const QByteArray native = QFile::encodeName(lockPath);
        // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK and O_NOCTTY keep the open
        // from hanging on a device or taking it as the controlling terminal, should the name turn
        // out to be one; the fstat below then refuses it.
        m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                      ownerOnly ? 0600 : 0644);
        if (m_fd < 0) {
            *why = QStringLiteral("cannot open the lock file %1 (%2)")
                       .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = QStringLiteral("the lock file %1 is not a regular file").arg(lockPath);
            return false;
        }
        // Only the owner may normally change the mode, hence the uid test. The mask drops group
        // and other bits and keeps the owner's: 0644 becomes 0600. The result is not checked, so a
        // failure here does not stop the save.
        if (ownerOnly && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::fchmod(m_fd, st.st_mode & 07700);
        constexpr int kWaitMs = 2000;
        constexpr int kStepMs = 5;
        // Counts the time slept, not the clock: tries at 0, 5, 10 and so on up to 2000 ms, so 401
        // tries with 400 sleeps between them. A free lock is taken at once, without sleeping.
        for (int waited = 0;; waited += kStepMs) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            // EWOULDBLOCK means another holder and EINTR a signal; both are worth another try.
            // Other errors would not pass by waiting.
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *why =
                    QStringLiteral("cannot lock %1 (%2)").arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            if (waited >= kWaitMs) {
                *why = QStringLiteral("another program has been saving this map for over %1 seconds (lock file %2); "
                                      "try again")
                           .arg(kWaitMs / 1000)
                           .arg(lockPath);
                return false;
            }
            ::usleep(kStepMs * 1000);
        }
    }

private:
    int m_fd = -1;
};

bool hasControlCharacter(const QString &s)
{
    // Refuses codes 0 to 31 and 127. A line break is among them, and one inside a value would
    // split its line in the map file.
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

}  // namespace

DeviceRoots DeviceRoots::fromEnvironment()
{
    // An unset variable and an empty one count the same: the default stays.
    DeviceRoots roots;
    const QString dev = qEnvironmentVariable("CARDDESK_DEV_ROOT");
    // Moving the device root moves both link folders with it: with /tmp/d, by-id names are looked
    // for in /tmp/d/serial/by-id. This has to come before CARDDESK_BYID_ROOT is read, so that the
    // more specific variable wins.
    if (!dev.isEmpty()) {
        roots.dev = dev;
        roots.byId = dev + QStringLiteral("/serial/by-id");
    }
    if (!dev.isEmpty())
        roots.byPath = dev + QStringLiteral("/serial/by-path");
    const QString byId = qEnvironmentVariable("CARDDESK_BYID_ROOT");
    if (!byId.isEmpty())
        roots.byId = byId;
    // Independent of the device root: a moved dev still reads the machine's /sys unless this is
    // set as well.
    const QString sysfs = qEnvironmentVariable("CARDDESK_SYSFS_ROOT");
    if (!sysfs.isEmpty())
        roots.sysfs = sysfs;
    return roots;
}

QString SerialDeviceInfo::stableName() const
{
    // A by-id name shared by two like adapters could lead to either one, so the socket's name goes
    // first here. Without a by-path name the by-id name is still used, as better than none.
    if (lacksSerial() && !byPath.isEmpty())
        return byPath;
    return byId.isEmpty() ? byPath : byId;
}

QString SerialDeviceInfo::stableNameNote() const
{
    // The second test is for a device with neither name: stableName() and byPath are then both
    // empty and so equal, yet nothing was chosen that needs explaining.
    if (stableName() != byPath || byPath.isEmpty())
        return {};
    if (lacksSerial())
        return QStringLiteral("%1 has no serial number, so its /dev/serial/by-id name would be the same for every "
                              "adapter of its kind; its /dev/serial/by-path name is used instead, which stays while it "
                              "is plugged into the same USB socket.")
            .arg(device);
    return QStringLiteral("%1 has no /dev/serial/by-id name; its /dev/serial/by-path name is used, which stays while "
                          "it is plugged into the same socket.")
        .arg(device);
}

QString SerialDeviceInfo::vidPid() const
{
    // Both numbers are needed; half a pair counts as unknown. Each is padded to four hex digits,
    // so 0x403 reads "0403".
    if (!vendorId || !productId)
        return {};
    return QStringLiteral("%1:%2").arg(*vendorId, 4, 16, QLatin1Char('0')).arg(*productId, 4, 16, QLatin1Char('0'));
}

bool DevicePresent(const QString &path)
{
    if (path.isEmpty())
        return false;
    // stat follows links, so a link left behind by an unplugged adapter counts as absent. Nothing
    // is opened, so a port in use is not disturbed.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::vector<SerialDeviceInfo> ScanDevices(const DeviceRoots &roots)
{
    // Keyed by device path, which keeps one record per device however many sources name it, and
    // gives the sorted order of the result.
    std::map<QString, SerialDeviceInfo> found;
    if (roots.isMachines()) {
        for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts()) {
            SerialDeviceInfo info;
            info.device = p.systemLocation();
            info.description = p.description();
            info.manufacturer = p.manufacturer();
            info.serialNumber = p.serialNumber();
            if (p.hasVendorIdentifier())
                info.vendorId = p.vendorIdentifier();
            if (p.hasProductIdentifier())
                info.productId = p.productIdentifier();
            found[info.device] = info;
        }
    }
    // USB adapters by their kernel names, for the odd system whose toolkit
    // listing misses them (no udev in a container) and for stand-ins.
    static const QRegularExpression usbName(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
    const QDir dev(roots.dev);
    // QDir::System is what makes Qt list device nodes; QDir::Files alone would leave them out.
    for (const QString &name : dev.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString path = dev.filePath(name);
        // The count test keeps the fuller record from Qt's listing from being replaced by one
        // holding only a path.
        if (usbName.match(name).hasMatch() && DevicePresent(path) && !found.count(path))
            found[path].device = path;
    }
    const QDir byId(roots.byId);
    for (const QString &name : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString link = byId.filePath(name);
        if (!DevicePresent(link))
            continue;
        const QString target = lexicalTarget(link);
        auto it = found.find(target);
        if (it == found.end()) {
            it = std::find_if(found.begin(), found.end(),
                              [&](const auto &entry) { return sameDevice(entry.first, link); });
        }
        if (it == found.end()) {
            // A by-id name can thus bring in a device the earlier steps did not list. The target
            // is empty when the entry is not a link, and then the entry itself is the device.
            const QString device = target.isEmpty() ? link : target;
            it = found.emplace(device, SerialDeviceInfo{}).first;
            it->second.device = device;
        }
        // Names come sorted, so a device with several by-id links keeps the first in that order on
        // each scan.
        if (it->second.byId.isEmpty())
            it->second.byId = link;
    }
    const QDir byPath(roots.byPath);
    for (const QString &name : byPath.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString link = byPath.filePath(name);
        if (!DevicePresent(link))
            continue;
        const QString target = lexicalTarget(link);
        auto it = found.find(target);
        if (it == found.end())
            it = std::find_if(found.begin(), found.end(),
                              [&](const auto &entry) { return sameDevice(entry.first, link); });
        // Unlike by-id, a by-path name only adds to a device already found; one that matches
        // nothing is passed over.
        if (it != found.end() && it->second.byPath.isEmpty())
            it->second.byPath = link;
    }
    carddesk::serial::IdentityRoots identityRoots;
    identityRoots.sysfs = QFile::encodeName(roots.sysfs).toStdString();
    identityRoots.dev = QFile::encodeName(roots.dev).toStdString();
    std::vector<SerialDeviceInfo> devices;
    // By reference, because each record is completed here and then moved out; the map's records
    // are not to be used after this loop.
    for (auto &[path, info] : found) {
        const std::string native = QFile::encodeName(info.device).toStdString();
        // The toolkit's listing knows the USB numbers on the machine; a
        // stand-in (or a system it misses) has them from sysfs alone.
        if (!info.vendorId) {
            const carddesk::serial::DeviceIdentity id = carddesk::serial::IdentifyDevice(native, identityRoots);
            bool ok = false;
            // The text is read as hex, so "0403" gives 1027. Empty or unreadable text, or a value
            // over FFFF, leaves the number unset, and the device then does not count as lacking a
            // serial number.
            if (const auto v = QString::fromStdString(id.vendor).toUShort(&ok, 16); ok)
                info.vendorId = v;
            if (const auto p = QString::fromStdString(id.product).toUShort(&ok, 16); ok)
                info.productId = p;
            if (info.serialNumber.isEmpty())
                info.serialNumber = QString::fromStdString(id.serial);
        }
        info.heldBy = QString::fromStdString(carddesk::serial::HolderOf(native).text);
        devices.push_back(std::move(info));
    }
    return devices;
}

QString PortStateText(const PortEntry &p)
{
    // The order decides: a mis-set entry is reported as such even when its device is there, and a
    // port without a mapping is "not set" whether or not the default device exists.
    if (p.misSet)
        return QStringLiteral("MIS-SET");
    // No mapping is no fault: the port simply opens the built-in line's name.
    if (p.source == carddesk::PortSource::Default)
        return QStringLiteral("not set");
    return p.present ? QStringLiteral("present") : QStringLiteral("ABSENT");
}

QString SourceText(carddesk::PortSource source)
{
    // There is no default label, so a compiler can warn when a new source is added without a word
    // for it.
    switch (source) {
    case carddesk::PortSource::Environment:
        return QStringLiteral("environment");
    case carddesk::PortSource::UserMap:
        return QStringLiteral("user map");
    case carddesk::PortSource::SystemMap:
        return QStringLiteral("desk map");
    case carddesk::PortSource::Default:
        break;
    }
    return QStringLiteral("default");
}

std::vector<PortEntry> ListPorts()
{
    std::vector<PortEntry> ports;
    // Each port gets an entry, mapped or not, in ascending order.
    for (int n = carddesk::kFirstComPort; n <= carddesk::kLastComPort; ++n) {
        const carddesk::PortResolution r = carddesk::ResolveComPort(n);
        PortEntry e;
        e.number = n;
        e.device = QString::fromStdString(r.device);
        e.source = r.source;
        e.origin = QString::fromStdString(r.origin);
        e.notes = QString::fromStdString(r.notes);
        e.misSet = !r.misSet.empty();
        if (r.shadowedDevice) {
            e.shadowedDevice = QString::fromStdString(*r.shadowedDevice);
            e.shadowedOrigin = QString::fromStdString(r.shadowedOrigin);
        }
        e.present = DevicePresent(e.device);
        // Filled only for links, where the mapped name does not tell which device it leads to at
        // the moment.
        if (e.present && QFileInfo(e.device).isSymLink())
            e.now = canonical(e.device);
        if (e.present)
            e.heldBy = QString::fromStdString(
                carddesk::serial::HolderOf(QFile::encodeName(e.device).toStdString()).text);
        ports.push_back(std::move(e));
    }
    return ports;
}

PortMapFile::PortMapFile(QString path) : m_path(std::move(path)) {}

QString PortMapFile::entry(int number) const
{
    // Searched from the newest edit back, so the last one for a port wins: after set(3, ...) and
    // clear(3) this gives empty, whatever the file holds. Without a pending edit, the file is read
    // afresh on each call.
    for (auto it = m_edits.rbegin(); it != m_edits.rend(); ++it)
        if (it->first == number)
            return it->second.value_or(QString());
    // Read raw, so that the window shows even a value the resolver passes
    // over, and the operator can put it right.
    const QFileInfo fi(m_path);
    if (!fi.exists() || !fi.isFile())
        return {};
    const carddesk::PrivateProfile profile(QFile::encodeName(m_path).toStdString());
    return QString::fromStdString(profile.get(carddesk::kPortMapSection, carddesk::ComPortKey(number), "", 4097));
}

void PortMapFile::set(int number, const QString &device)
{
    // Takes the value as given; DeviceToStore is where a name is checked. Setting the value the
    // file already holds still marks the map as modified.
    m_edits.emplace_back(number, device);
    m_modified = true;
}

void PortMapFile::clear(int number)
{
    // nullopt and an empty string differ on save: the first removes the line, the second writes it
    // with an empty value.
    m_edits.emplace_back(number, std::nullopt);
    m_modified = true;
}

bool PortMapFile::save(QString *error)
{
    // Each failure leaves m_edits and m_modified as they were, so a later save() can try the same
    // edits again.
    auto fail = [&](const QString &why) {
        if (error)
            *error = m_path + QStringLiteral(": ") + why;
        return false;
    };
    // A map kept elsewhere and linked here is saved where it lives.
    QString target = m_path;
    // The save renames a new file over its target; done to the link's own path, that would replace
    // the link and leave the real map unchanged. A link that leads nowhere is not followed.
    const QFileInfo fi(m_path);
    if (fi.isSymLink() && fi.exists())
        target = fi.canonicalFilePath();
    const QFileInfo tfi(target);
    if (tfi.exists() && !tfi.isFile())
        return fail(QStringLiteral("not a regular file"));
    // Has to come before the lock, whose file lives in this folder. A folder that already exists
    // is a success.
    if (!QDir().mkpath(tfi.absolutePath()))
        return fail(QStringLiteral("cannot create the folder %1").arg(tfi.absolutePath()));
    // The desk's map is read by every account; an account's own is its alone.
    const bool ownerOnly = m_path != QString::fromStdString(carddesk::SystemPortMapPath());
    // Held until this function returns, on failure too, so it covers the reading, the edits and
    // the rename.
    MapLock lock;
    QString lockWhy;
    if (!lock.take(target + QStringLiteral(".lock"), ownerOnly, &lockWhy))
        return fail(lockWhy);
    // Read again just before writing: another program's edit of another
    // port since this file was opened is kept.
    carddesk::PrivateProfile profile(QFile::encodeName(target).toStdString());
    profile.setAccess(ownerOnly ? carddesk::PrivateProfile::Access::OwnerOnly
                                : carddesk::PrivateProfile::Access::Shared);
    // Replayed in the order they were made, so the last edit for a port wins, as in entry(). Ports
    // without an edit keep what the file holds now.
    for (const auto &[number, value] : m_edits) {
        // A cleared port's line goes, so the next source takes over.
        if (value)
            profile.set(carddesk::kPortMapSection, carddesk::ComPortKey(number),
                        QFile::encodeName(*value).toStdString());
        else
            profile.remove(carddesk::kPortMapSection, carddesk::ComPortKey(number));
    }
    std::string why;
    if (!profile.save(&why))
        return fail(QString::fromStdString(why));
    m_edits.clear();
    m_modified = false;
    return true;
}

DeviceChoice DeviceToStore(const QString &given, const std::vector<SerialDeviceInfo> &devices, const DeviceRoots &roots)
{
    const QString trimmed = given.trimmed();
    if (trimmed.isEmpty())
        return {{}, QStringLiteral("no device given"), {}};
    // Checked after trimming, so a line break at the end of pasted text does no harm while one
    // inside is refused.
    if (hasControlCharacter(trimmed))
        return {{}, QStringLiteral("a device path cannot hold control characters"), {}};
    // A name without a leading slash is taken from the device root, not the working folder:
    // "ttyUSB0" becomes /dev/ttyUSB0.
    const QString path = trimmed.startsWith(QLatin1Char('/')) ? QDir::cleanPath(trimmed)
                                                              : roots.dev + QLatin1Char('/') + trimmed;
    if (!DevicePresent(path)) {
        // Tells a wrong kind of file from nothing at all, since only the latter is helped by
        // plugging something in.
        if (QFileInfo::exists(path))
            return {{}, QStringLiteral("%1 is not a serial device").arg(path), {}};
        return {{}, QStringLiteral("no device at %1; plug it in and try again").arg(path), {}};
    }
    // Any of a device's names leads to the same stored value. For an adapter with a serial number
    // and a by-id name, both "ttyUSB0" and its by-path name give the by-id name.
    for (const SerialDeviceInfo &d : devices) {
        if (path == d.device || path == d.byId || path == d.byPath || sameDevice(path, d.device)) {
            const QString stable = d.stableName();
            return {stable.isEmpty() ? path : stable, {}, d.stableNameNote()};
        }
    }
    // A character device the scan did not list is still accepted, under the path given, with no
    // note.
    return {path, {}, {}};
}

QString FormatTable(const std::vector<SerialDeviceInfo> &devices, const std::vector<PortEntry> &ports)
{
    auto table = [](const QStringList &header, const std::vector<QStringList> &rows) {
        // Each column is as wide as its longest cell, header included. A row must not have more
        // cells than the header, or the index runs past this vector.
        std::vector<qsizetype> width(static_cast<std::size_t>(header.size()));
        for (qsizetype i = 0; i < header.size(); ++i)
            width[static_cast<std::size_t>(i)] = header[i].size();
        for (const QStringList &row : rows)
            for (qsizetype i = 0; i < row.size(); ++i)
                width[static_cast<std::size_t>(i)] = std::max(width[static_cast<std::size_t>(i)], row[i].size());
        QString out;
        auto line = [&](const QStringList &cells) {
            QString l;
            for (qsizetype i = 0; i < cells.size(); ++i) {
                // Two spaces separate columns: with /dev/ttyUSB0 (12 characters) as the longest
                // cell, the column takes 14. The last cell is not padded.
                l += i + 1 < cells.size() ? cells[i].leftJustified(width[static_cast<std::size_t>(i)] + 2) : cells[i];
            }
            out += l.trimmed() + QLatin1Char('\n');
        };
        line(header);
        for (const QStringList &row : rows)
            line(row);
        return out;
    };
    auto orDash = [](const QString &s) { return s.isEmpty() ? QStringLiteral("-") : s; };

    QString out = QStringLiteral("Serial devices present\n");
    if (devices.empty()) {
        out += QStringLiteral("(none)\n");
    } else {
        std::vector<QStringList> rows;
        // Kept aside and printed below the table, because a whole sentence in a cell would widen
        // its column for every row.
        QStringList deviceNotes;
        for (const SerialDeviceInfo &d : devices) {
            rows.push_back({d.device, orDash(d.stableName()), orDash(d.description), orDash(d.manufacturer),
                            orDash(d.serialNumber), orDash(d.vidPid()), orDash(d.heldBy)});
            if (!d.stableNameNote().isEmpty())
                deviceNotes += d.stableNameNote();
        }
        out += table({QStringLiteral("DEVICE"), QStringLiteral("STABLE NAME"), QStringLiteral("DESCRIPTION"),
                      QStringLiteral("MANUFACTURER"), QStringLiteral("SERIAL"), QStringLiteral("VID:PID"),
                      QStringLiteral("IN USE BY")},
                     rows);
        for (const QString &n : deviceNotes)
            out += n + QLatin1Char('\n');
    }
    out += QStringLiteral("\nPorts\n");
    std::vector<QStringList> rows;
    QStringList notes;
    for (const PortEntry &p : ports) {
        // Remarks are added in a fixed order, for example "present (/dev/ttyUSB0), in use by
        // process 1234 (sorrel)".
        QString state = PortStateText(p);
        if (!p.now.isEmpty())
            state += QStringLiteral(" (%1)").arg(p.now);
        if (!p.heldBy.isEmpty())
            state += QStringLiteral(", in use by %1").arg(p.heldBy);
        // Added after the state word, as the other remarks are, so that a
        // script reading the first word of the column reads what it did.
        if (!p.shadowedDevice.isEmpty())
            state += QStringLiteral(", hides the desk's %1").arg(p.shadowedDevice);
        rows.push_back({p.name(), p.device.isEmpty() ? QStringLiteral("-") : p.device, SourceText(p.source), state});
        if (!p.notes.isEmpty())
            notes += p.name() + QStringLiteral(": ") + p.notes;
    }
    out += table({QStringLiteral("PORT"), QStringLiteral("DEVICE"), QStringLiteral("FROM"), QStringLiteral("STATE")},
                 rows);
    for (const QString &n : notes)
        out += n + QLatin1Char('\n');
    return out;
}

QByteArray FormatJson(const std::vector<SerialDeviceInfo> &devices, const std::vector<PortEntry> &ports)
{
    QJsonArray devs;
    for (const SerialDeviceInfo &d : devices) {
        // An unknown name, holder or USB number is null, while description, manufacturer and
        // serialNumber stay strings, possibly empty. A reader has to allow for both.
        QJsonObject o{{QStringLiteral("device"), d.device},
                      {QStringLiteral("byId"), d.byId.isEmpty() ? QJsonValue() : QJsonValue(d.byId)},
                      {QStringLiteral("byPath"), d.byPath.isEmpty() ? QJsonValue() : QJsonValue(d.byPath)},
                      {QStringLiteral("stableName"),
                       d.stableName().isEmpty() ? QJsonValue() : QJsonValue(d.stableName())},
                      {QStringLiteral("heldBy"), d.heldBy.isEmpty() ? QJsonValue() : QJsonValue(d.heldBy)},
                      {QStringLiteral("description"), d.description},
                      {QStringLiteral("manufacturer"), d.manufacturer},
                      {QStringLiteral("serialNumber"), d.serialNumber},
                      {QStringLiteral("vidPid"), d.vidPid().isEmpty() ? QJsonValue() : QJsonValue(d.vidPid())}};
        devs.append(o);
    }
    QJsonArray map;
    for (const PortEntry &p : ports) {
        // Indexed by the enumerator's number, so the order must follow carddesk::PortSource, and a
        // new source needs a word here too. These words differ from SourceText's: "user" here is
        // "user map" in the table.
        static const char *const sources[] = {"environment", "user", "system", "default"};
        QJsonObject o{{QStringLiteral("port"), p.name()},
                      {QStringLiteral("device"), p.device},
                      {QStringLiteral("source"), QLatin1String(sources[static_cast<int>(p.source)])},
                      {QStringLiteral("origin"), p.origin.isEmpty() ? QJsonValue() : QJsonValue(p.origin)},
                      {QStringLiteral("present"), p.present},
                      {QStringLiteral("now"), p.now.isEmpty() ? QJsonValue() : QJsonValue(p.now)},
                      {QStringLiteral("state"), PortStateText(p)},
                      {QStringLiteral("heldBy"), p.heldBy.isEmpty() ? QJsonValue() : QJsonValue(p.heldBy)}};
        // notes and shadows are left out when there is nothing to tell, unlike the keys above,
        // which are always there.
        if (!p.notes.isEmpty())
            o.insert(QStringLiteral("notes"), p.notes);
        if (!p.shadowedDevice.isEmpty())
            o.insert(QStringLiteral("shadows"), QJsonObject{{QStringLiteral("device"), p.shadowedDevice},
                                                            {QStringLiteral("origin"), p.shadowedOrigin}});
        map.append(o);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), devs}, {QStringLiteral("ports"), map}})
        .toJson(QJsonDocument::Indented);
}

}  // namespace portsetup
