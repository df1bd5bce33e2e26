#include "platform/serial/DeviceIdentity.h"

#include "platform/serial/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace carddesk::serial {

namespace {

// The kernel's pseudo-terminal slaves (UNIX98_PTY_SLAVE_MAJOR and the
// majors after it).
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;
// The USB device sits two levels above a usb-serial port (port, interface,
// device) and one above a CDC-ACM interface; a little more covers hubs'
// odd layouts without wandering off to an unrelated parent.
constexpr int kLevelsUp = 4;

std::string envOr(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

std::string realPath(const std::string &path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// One attribute of sysfs: a line of text, blanks around it removed. Never a
// blocking open, even in a stand-in tree.
std::string attribute(const std::string &path)
{
    std::string text = ReadSmallFile(path);
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

// The first link in folder (by name) that leads to device.
std::string linkTo(const std::string &folder, const std::string &device)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string link = folder + "/" + n;
        if (realPath(link) == device)
            return link;
    }
    return {};
}

void readUsb(DeviceIdentity &id, const IdentityRoots &roots)
{
    if (id.kernelName.empty())
        return;
    const std::string top = realPath(roots.sysfs);
    std::string at = realPath(roots.sysfs + "/class/tty/" + id.kernelName + "/device");
    if (top.empty() || at.empty())
        return;
    for (int level = 0; level <= kLevelsUp; ++level) {
        if (at.size() <= top.size() || at.compare(0, top.size(), top) != 0)
            return;
        const std::string vendor = attribute(at + "/idVendor");
        if (!vendor.empty()) {
            id.vendor = vendor;
            id.product = attribute(at + "/idProduct");
            id.serial = attribute(at + "/serial");
            return;
        }
        at = at.substr(0, at.rfind('/'));
    }
}

bool isPty(dev_t number)
{
    const unsigned m = ::major(number);
    return m >= kFirstPtyMajor && m <= kLastPtyMajor;
}

}  // namespace

IdentityRoots IdentityRoots::fromEnvironment()
{
    IdentityRoots roots;
    roots.sysfs = envOr("CARDDESK_SYSFS_ROOT", "/sys");
    roots.dev = envOr("CARDDESK_DEV_ROOT", "/dev");
    return roots;
}

std::string DeviceIdentity::describe() const
{
    if (isUsb()) {
        std::string text = "USB " + vendor + ":" + product;
        if (!serial.empty())
            return text + " serial " + serial;
        text += ", no serial number";
        return byPath.empty() ? text : text + ", at " + byPath;
    }
    if (!byId.empty())
        return byId;
    if (!byPath.empty())
        return byPath;
    return device.empty() ? name : device;
}

DeviceIdentity IdentifyDevice(const std::string &name, const IdentityRoots &roots)
{
    DeviceIdentity id;
    id.name = name;
    struct stat lst {};
    id.nameIsLink = ::lstat(name.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    id.device = realPath(name);
    struct stat st {};
    if (id.device.empty() || ::stat(id.device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return id;
    id.present = true;
    id.number = st.st_rdev;
    id.nodeChangedNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    id.kernelName = id.device.substr(id.device.rfind('/') + 1);
    readUsb(id, roots);
    id.byId = linkTo(roots.dev + "/serial/by-id", id.device);
    id.byPath = linkTo(roots.dev + "/serial/by-path", id.device);
    return id;
}

SameDevice IsSameDevice(const DeviceIdentity &was, const DeviceIdentity &now)
{
    if (!now.present)
        return {false, "nothing is at " + now.name + " yet"};
    const auto other = [&](const std::string &more) {
        return SameDevice{false, "the device now at " + now.name + " (" + now.describe() + ") is not the encoder (" +
                                     was.describe() + ")" + more};
    };
    if (was.isUsb()) {
        if (now.vendor != was.vendor || now.product != was.product || now.serial != was.serial)
            return other("");
        // Without a serial number two adapters of one kind look alike; the
        // socket it was plugged into tells them apart.
        if (was.serial.empty() && !was.byPath.empty() && now.byPath != was.byPath)
            return other("");
        return {true, {}};
    }
    if (now.isUsb())
        return other("");
    if (!was.byId.empty())
        return now.byId == was.byId ? SameDevice{true, {}} : other("");
    if (!was.byPath.empty())
        return now.byPath == was.byPath ? SameDevice{true, {}} : other("");
    // An administrator's own link is kept pointing at the encoder.
    if (was.nameIsLink)
        return {true, {}};
    // A pty whose master closed lingers while someone still holds its slave
    // and cannot be opened; that is the lost one, not news.
    if (isPty(was.number) && (now.number != was.number || now.nodeChangedNs != was.nodeChangedNs))
        return {false, "the device now at " + now.name +
                           " is not the encoder: a pseudo-terminal that went away never comes back, and its number "
                           "now belongs to another program"};
    return now.number == was.number ? SameDevice{true, {}} : other("");
}

}  // namespace carddesk::serial
