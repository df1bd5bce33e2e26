#pragma once
// A folder standing in for sysfs, where a test gives a tty (a pty, by its
// kernel name) the identity of a USB serial adapter, laid out as the kernel
// lays out a usb-serial port: class/tty/<name>/device leads to the port,
// whose USB device, two levels up, holds idVendor, idProduct and serial.
// Point CARDDESK_SYSFS_ROOT at root() for code that reads the machine's.
// Header only; ReplugDesk needs carddesk_testsupport.

#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <cstdio>
#include <unistd.h>

namespace carddesk::testing {

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root) : m_root(std::move(root))
    {
        std::filesystem::create_directories(m_root / "class/tty");
    }
    const std::filesystem::path &root() const { return m_root; }

    // The kernel name a device path goes by in sysfs ("/dev/pts/5" is "5").
    static std::string kernelName(const std::string &devicePath)
    {
        const std::string real = std::filesystem::canonical(devicePath).string();
        return real.substr(real.rfind('/') + 1);
    }

    // The tty behind devicePath is now a USB adapter with these numbers; an
    // empty serial is an adapter without one. Replaces an earlier identity.
    void usbAdapter(const std::string &devicePath, const std::string &vendor, const std::string &product,
                    const std::string &serial)
    {
        namespace fs = std::filesystem;
        const std::string name = kernelName(devicePath);
        const fs::path usb = m_root / "devices/pci0000:00/usb1" / ("1-" + std::to_string(++m_count));
        const fs::path port = usb / (usb.filename().string() + ":1.0") / name;
        fs::create_directories(port);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        if (!serial.empty())
            std::ofstream(usb / "serial") << serial << "\n";
        const fs::path cls = m_root / "class/tty" / name;
        fs::remove_all(cls);
        fs::create_directories(cls);
        fs::create_directory_symlink(port, cls / "device");
    }

private:
    std::filesystem::path m_root;
    int m_count = 0;
};

// A desk whose encoder is a USB adapter behind a name the test moves from one
// device to another, as re-plugging does: a fake sysfs the code under test
// reads (through CARDDESK_SYSFS_ROOT and CARDDESK_DEV_ROOT, put back at the
// end) and the link that stands for the adapter's name.
class ReplugDesk {
public:
    ReplugDesk() : m_sysfs(m_folder.path() + "/sys")
    {
        m_environment.set("CARDDESK_SYSFS_ROOT", m_sysfs.root().string());
        m_environment.set("CARDDESK_DEV_ROOT", m_folder.path() + "/dev");
    }
    FakeSysfs &sysfs() { return m_sysfs; }
    // The name the port map gives: a link, as a by-id name is.
    std::string link() const { return m_folder.path() + "/ttyUSB0"; }
    // The name now leads to this device, swapped in one step.
    bool pointAt(const PtyPair &device) const
    {
        const std::string moved = link() + ".new";
        return ::symlink(device.slavePath().c_str(), moved.c_str()) == 0 &&
               std::rename(moved.c_str(), link().c_str()) == 0;
    }

private:
    SavedEnvironment m_environment{"CARDDESK_SYSFS_ROOT", "CARDDESK_DEV_ROOT"};
    TempFolder m_folder;
    FakeSysfs m_sysfs;
};

}  // namespace carddesk::testing
