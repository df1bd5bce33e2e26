/*
 * Checks how a serial device is identified and how a device that comes back is told from a
 * different one. The first test passes pairs of hand-built identities to IsSameDevice and compares
 * the verdict and pieces of the reason. The second builds a sysfs tree and by-id and by-path links
 * in a temporary folder, with ptys as the devices, and checks what IdentifyDevice reads from them.
 * Neither needs a USB adapter plugged in.
 */
#include "platform/serial/DeviceIdentity.h"
#include "platform/serial/tests/FakeSysfs.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

using namespace carddesk::serial;
using carddesk::testing::FakeSysfs;
using carddesk::testing::PtyPair;
using carddesk::testing::TempFolder;
namespace fs = std::filesystem;

namespace {

// Name, device and number are the same for every adapter built here, so a verdict on two of them
// has to come from the vendor, product, serial number or socket name.
DeviceIdentity Usb(const char *vendor, const char *product, const char *serial, const char *byPath = "")
{
    DeviceIdentity id;
    id.name = "/dev/ttyUSB0";
    id.present = true;
    id.device = "/dev/ttyUSB0";
    id.number = ::makedev(188, 0);
    id.vendor = vendor;
    id.product = product;
    id.serial = serial;
    id.byPath = byPath;
    return id;
}

// The device is set to the name even when link is true, so a link case is marked by the flag
// alone. The change time is 1 unless a case passes another, which makes two plain identities look
// like one untouched node.
DeviceIdentity Plain(const char *name, dev_t number, bool link = false, const char *byId = "", long long changed = 1)
{
    DeviceIdentity id;
    id.nodeChangedNs = changed;
    id.name = name;
    id.present = true;
    id.device = name;
    id.number = number;
    id.nameIsLink = link;
    id.byId = byId;
    return id;
}

// What the watcher decides when the name holds a device again: only the
// adapter that was lost is taken, and the reason names both when it is not.
TEST(DeviceIdentity, OnlyTheDeviceThatWasLostCountsAsBack)
{
    const dev_t ttyS0 = ::makedev(4, 64);
    // The two pty cases share this number: with change times 1 and 2 the pty counts as handed to
    // another program, with 1 and 1 it counts as the lost one still there. The number alone
    // therefore cannot decide.
    const dev_t pts5 = ::makedev(136, 5);
    struct Case {
        const char *name;
        DeviceIdentity was;
        DeviceIdentity now;
        bool same;
        // Pieces of text that must each occur in the reason; the order in which they occur is not
        // checked.
        std::vector<std::string> why;
    };
    // clang-format off
    const Case cases[] = {
        {"same adapter back under the same kernel name", Usb("0403", "6001", "A1B2"), Usb("0403", "6001", "A1B2"),
         true, {}},
        {"same kind of adapter, another serial number", Usb("0403", "6001", "A1B2"), Usb("0403", "6001", "ZZ99"),
         false, {"the device now at /dev/ttyUSB0 (USB 0403:6001 serial ZZ99) is not the encoder (USB 0403:6001 "
                 "serial A1B2)"}},
        {"another kind of adapter", Usb("0403", "6001", "A1B2"), Usb("1a86", "7523", ""),
         false, {"USB 1a86:7523, no serial number", "serial A1B2"}},
        {"no serial number, same socket", Usb("1a86", "7523", "", "/dev/serial/by-path/usb-0:1:1.0"),
         Usb("1a86", "7523", "", "/dev/serial/by-path/usb-0:1:1.0"), true, {}},
        {"no serial number, another socket", Usb("1a86", "7523", "", "/dev/serial/by-path/usb-0:1:1.0"),
         Usb("1a86", "7523", "", "/dev/serial/by-path/usb-0:2:1.0"), false, {"usb-0:2:1.0", "usb-0:1:1.0"}},
        {"no serial number and no socket name", Usb("1a86", "7523", ""), Usb("1a86", "7523", ""), true, {}},
        {"a USB adapter where a plain line was", Plain("/dev/ttyUSB0", ::makedev(188, 0)),
         Usb("0403", "6001", "A1B2"), false, {"not the encoder"}},
        {"by-id name kept", Plain("/dev/x", ttyS0, true, "/dev/serial/by-id/a"),
         Plain("/dev/x", ttyS0, true, "/dev/serial/by-id/a"), true, {}},
        {"by-id name changed", Plain("/dev/x", ttyS0, true, "/dev/serial/by-id/a"),
         Plain("/dev/x", ttyS0, true, "/dev/serial/by-id/b"), false, {"/dev/serial/by-id/b"}},
        {"an administrator's link stands for the encoder", Plain("/dev/carddesk-encoder", pts5, true),
         Plain("/dev/carddesk-encoder", ::makedev(136, 9), true), true, {}},
        {"a pty number handed to another program", Plain("/dev/pts/5", pts5),
         Plain("/dev/pts/5", pts5, false, "", 2), false, {"pseudo-terminal", "another program"}},
        {"the lost pty itself, lingering", Plain("/dev/pts/5", pts5), Plain("/dev/pts/5", pts5), true, {}},
        {"a built-in line named directly", Plain("/dev/ttyS0", ttyS0), Plain("/dev/ttyS0", ttyS0), true, {}},
        {"another node under a built-in line's name", Plain("/dev/ttyS0", ttyS0), Plain("/dev/ttyS0", ::makedev(4, 65)),
         false, {"not the encoder"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Names the table row in every failure below, since all rows share the same lines of code.
        SCOPED_TRACE(c.name);
        const SameDevice d = IsSameDevice(c.was, c.now);
        EXPECT_EQ(d.same, c.same) << d.why;
        // A match must leave the reason empty, not just set the flag.
        if (c.same) {
            EXPECT_EQ(d.why, "");
        }
        for (const std::string &piece : c.why)
            EXPECT_NE(d.why.find(piece), std::string::npos) << d.why << "\n lacks: " << piece;
    }
    // The name alone is filled in, as when no device is behind it. Sharing the lost adapter's name
    // must not be enough to count as that adapter.
    DeviceIdentity gone;
    gone.name = "/dev/ttyUSB0";
    EXPECT_FALSE(IsSameDevice(Usb("0403", "6001", "A1B2"), gone).same);
}

// The identity is read from sysfs and the by-id and by-path folders; names
// given as links, by-id names and kernel names all come to the same adapter.
TEST(DeviceIdentity, ReadsTheAdapterFromSysfsAndTheStableNames)
{
    TempFolder folder;
    const fs::path root = folder.path();
    FakeSysfs sysfs(root / "sys");
    // Ptys are real character devices, so they pass as serial lines on a machine without such
    // hardware.
    PtyPair encoder, other, plain;
    ASSERT_TRUE(encoder.ok() && other.ok() && plain.ok());
    // The encoder has a serial number and the other adapter has none. The plain pty gets no sysfs
    // entry, so it must come out as present but not USB.
    sysfs.usbAdapter(encoder.slavePath(), "0403", "6001", "A1B2");
    sysfs.usbAdapter(other.slavePath(), "1a86", "7523", "");
    fs::create_directories(root / "dev/serial/by-id");
    fs::create_directories(root / "dev/serial/by-path");
    const fs::path byId = root / "dev/serial/by-id/usb-Acme_Encoder_A1B2-if00-port0";
    const fs::path byPath = root / "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    // Each adapter gets one kind of stable name only, so a by-id value can come only from the
    // encoder and a by-path value only from the other one.
    fs::create_symlink(encoder.slavePath(), byId);
    fs::create_symlink(other.slavePath(), byPath);
    // Both roots lead into the temporary folder, so adapters plugged into the machine running the
    // test cannot show up in the results.
    IdentityRoots roots;
    roots.sysfs = (root / "sys").string();
    roots.dev = (root / "dev").string();

    // Given the by-id link, the identity must hold the resolved device, while byId still gives the
    // link's own path.
    const DeviceIdentity viaLink = IdentifyDevice(byId.string(), roots);
    EXPECT_TRUE(viaLink.present);
    EXPECT_TRUE(viaLink.nameIsLink);
    EXPECT_EQ(viaLink.device, fs::canonical(encoder.slavePath()).string());
    EXPECT_EQ(viaLink.kernelName, FakeSysfs::kernelName(encoder.slavePath()));
    EXPECT_EQ(viaLink.vendor, "0403");
    EXPECT_EQ(viaLink.product, "6001");
    EXPECT_EQ(viaLink.serial, "A1B2");
    EXPECT_EQ(viaLink.byId, byId.string());
    EXPECT_EQ(viaLink.describe(), "USB 0403:6001 serial A1B2");
    const DeviceIdentity direct = IdentifyDevice(encoder.slavePath(), roots);
    EXPECT_FALSE(direct.nameIsLink);
    // One identity came through a link and the other did not; vendor, product and serial number
    // agree, and that must be enough.
    EXPECT_TRUE(IsSameDevice(viaLink, direct).same);

    const DeviceIdentity noSerial = IdentifyDevice(other.slavePath(), roots);
    EXPECT_EQ(noSerial.serial, "");
    EXPECT_EQ(noSerial.byPath, byPath.string());
    // Without a serial number the description adds the socket name, as it is what tells two
    // adapters of one kind apart.
    EXPECT_EQ(noSerial.describe(), "USB 1a86:7523, no serial number, at " + byPath.string());

    const DeviceIdentity none = IdentifyDevice(plain.slavePath(), roots);
    EXPECT_TRUE(none.present);
    EXPECT_FALSE(none.isUsb());
    EXPECT_EQ(none.byId, "");
    // The expected number is the node's own st_rdev, the device it stands for, and not st_dev, the
    // file system it lies on.
    struct stat st {};
    ASSERT_EQ(::stat(plain.slavePath().c_str(), &st), 0);
    EXPECT_EQ(none.number, st.st_rdev);

    const DeviceIdentity absent = IdentifyDevice((root / "dev/ttyUSB7").string(), roots);
    EXPECT_FALSE(absent.present);
    // This path exists but is a folder, so being there is not enough to be present.
    const DeviceIdentity notADevice = IdentifyDevice((root / "sys/class/tty").string(), roots);
    EXPECT_FALSE(notADevice.present);
}

}  // namespace
