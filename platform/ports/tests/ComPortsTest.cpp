/*
 * Checks how a COM port number becomes a device path: first the CARDDESK_COMn variable, then the
 * user's map, then the desk's map, then a built-in default. The fixture points the variables
 * behind those lookups at a temporary folder, and table-driven cases lay out map files there,
 * resolve COM3 and compare device, source and wording. Cases in one table share that folder and
 * the process environment, so each pass of a loop must rebuild the state it depends on. Other
 * tests cover an unreadable map, the map locations, the valid number range and the parsing of port
 * names.
 */
#include "platform/ports/ComPorts.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace carddesk;
namespace fs = std::filesystem;

namespace {

// Every variable the resolver reads, saved and restored, so that a case
// sees only what it sets and the machine's own maps never leak in.
class ResolverEnvironment : public ::testing::Test {
protected:
    // Runs before each test on a newly built fixture. It makes the folders but no map file, so a
    // test that writes nothing sees both maps as absent.
    void SetUp() override
    {
        root = folder.path();
        fs::create_directories(root / "home");
        // The two carddesk folders must exist beforehand, because std::ofstream in write() creates
        // a file but not the folders leading to it.
        fs::create_directories(root / "config/carddesk");
        fs::create_directories(root / "etc/carddesk");
        environment.set("HOME", (root / "home").c_str());
        environment.set("XDG_CONFIG_HOME", (root / "config").c_str());
        // Takes the place of /etc: with root /tmp/t the desk's map is looked for at
        // /tmp/t/etc/carddesk/ports.ini.
        environment.set("CARDDESK_SYSCONFDIR", (root / "etc").c_str());
    }
    fs::path userMap() const { return root / "config/carddesk/ports.ini"; }
    fs::path systemMap() const { return root / "etc/carddesk/ports.ini"; }
    // Replaces whatever text the file had. The stream is a temporary, closed at the end of the
    // statement, so the text is in the file before a resolver call reads it. Binary mode keeps
    // \r\n and the byte-order mark exactly as the case spells them.
    static void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

    // Add a variable here before a test sets or unsets it, or the change outlasts the test.
    // Members are destroyed in reverse order, so this one outlives folder.
    carddesk::testing::SavedEnvironment environment{"HOME", "XDG_CONFIG_HOME", "CARDDESK_SYSCONFDIR", "CARDDESK_COM1",
                                                    "CARDDESK_COM3"};
    carddesk::testing::TempFolder folder;
    fs::path root;
};

// What a map file is in one case: absent, a text, or something that is not
// a regular file standing under its name.
enum class Kind { Missing, Text, Fifo, Folder };
// The text matters for Kind::Text alone; place() ignores it for the other kinds. The default is a
// missing file, which is what the constant none relies on.
struct MapFile {
    Kind kind = Kind::Missing;
    std::string text;
};
MapFile text(std::string t)
{
    return {Kind::Text, std::move(t)};
}
MapFile standIn(Kind kind)
{
    return {kind, std::string()};
}

// The rows are filled by position, so a field added or moved here has to be matched in every row.
struct ResolveCase {
    const char *name;
    const char *env;  // CARDDESK_COM3, or nullptr
    MapFile user;
    MapFile system;
    // Empty means that resolution must stop: no device, and a reason in misSet. With a path here,
    // misSet must be empty.
    std::string device;  // "@" stands for the test's temporary folder
    PortSource source;
    // Matched as a part of the notes, so they may say more; "" is stricter and demands that they
    // be empty.
    const char *note;  // a piece of the notes, or "" for none
};

// A source that is absent or empty passes the question on, while one that is present but unusable
// ends it. COM3= in the user's map lets the desk's /dev/ttyACM0 through, but COM3=ttyUSB0 there
// gives no device even though the desk's map holds a good one. This keeps a mistyped entry from
// quietly opening another port.
TEST_F(ResolverEnvironment, FirstSourceThatGivesAPathWins)
{
    const MapFile none;
    const ResolveCase cases[] = {
        {"default", nullptr, none, none, "/dev/ttyS2", PortSource::Default, ""},
        {"environment over both maps", "/dev/pts/7", text("[Ports]\nCOM3=/dev/ttyUSB0\n"),
         text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "/dev/pts/7", PortSource::Environment, ""},
        {"empty variable counts as unset", "", none, none, "/dev/ttyS2", PortSource::Default, ""},
        {"user map over system map", nullptr, text("[Ports]\r\nCOM3=/dev/serial/by-id/usb-A\r\n"),
         text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "/dev/serial/by-id/usb-A", PortSource::UserMap,
         "this user's own entry COM3=/dev/serial/by-id/usb-A (in @/config/carddesk/ports.ini) overrides the desk's "
         "COM3=/dev/ttyUSB1 (in @/etc/carddesk/ports.ini); carddesk-ports --clear COM3 removes"},
        {"user map that agrees with the desk's hides nothing", nullptr, text("[Ports]\nCOM3=/dev/ttyUSB1\n"),
         text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "/dev/ttyUSB1", PortSource::UserMap, ""},
        {"system map when the user's lacks the key", nullptr, text("[Ports]\nCOM1=/dev/ttyUSB0\n"),
         text("[ports]\ncom3 = \"/dev/ttyUSB1\"\n"), "/dev/ttyUSB1", PortSource::SystemMap, ""},
        {"cleared entry falls through", nullptr, text("[Ports]\nCOM3=\n"), text("[Ports]\nCOM3=/dev/ttyACM0\n"),
         "/dev/ttyACM0", PortSource::SystemMap, ""},
        {"key in another section is not a mapping", nullptr, text("[Other]\nCOM3=/dev/ttyUSB0\n"), none, "/dev/ttyS2",
         PortSource::Default, ""},
        {"malformed lines are skipped", nullptr,
         text("garbage\n[Ports\nCOM3\n=\n\x01\xff\xfe\n[Ports]\nCOM3 /dev/ttyUSB4\n"), none, "/dev/ttyS2",
         PortSource::Default, ""},
        {"relative value stops with the reason", nullptr, text("[Ports]\nCOM3=ttyUSB0\n"),
         text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "", PortSource::UserMap,
         "COM3 is mis-set in @/config/carddesk/ports.ini: COM3=ttyUSB0 is not a whole device path (write it as "
         "/dev/ttyUSB0"},
        {"relative path with a folder stops too", nullptr, text("[Ports]\nCOM3=dev/ttyUSB0\n"), none, "",
         PortSource::UserMap, "COM3=dev/ttyUSB0 is not a whole device path"},
        {"relative value in the desk's map stops", nullptr, none, text("[Ports]\nCOM3=ttyUSB1\n"), "",
         PortSource::SystemMap, "COM3 is mis-set in @/etc/carddesk/ports.ini: COM3=ttyUSB1"},
        {"relative value in the variable stops", "ttyUSB0", none, text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "",
         PortSource::Environment, "COM3 is mis-set in CARDDESK_COM3: COM3=ttyUSB0 is not a whole device path"},
        {"map saved with a byte-order mark is read", nullptr, text("\xEF\xBB\xBF[Ports]\r\nCOM3=/dev/ttyUSB0\r\n"),
         text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "/dev/ttyUSB0", PortSource::UserMap,
         "overrides the desk's COM3=/dev/ttyUSB1"},
        {"FIFO under the map's name stops without being read", nullptr, standIn(Kind::Fifo),
         text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "", PortSource::UserMap,
         "COM3 is mis-set in @/config/carddesk/ports.ini: the file cannot be read (not a regular file (a FIFO))"},
        {"folder under the map's name stops", nullptr, standIn(Kind::Folder), text("[Ports]\nCOM3=/dev/ttyUSB1\n"), "",
         PortSource::UserMap, "not a regular file (a folder)"},
        {"folder under the desk's map's name stops", nullptr, none, standIn(Kind::Folder), "", PortSource::SystemMap,
         "COM3 is mis-set in @/etc/carddesk/ports.ini"},
        {"by-id link that points nowhere stays the answer", nullptr,
         text("[Ports]\nCOM3=@/by-id/usb-Gone-if00-port0\n"), text("[Ports]\nCOM3=/dev/ttyUSB1\n"),
         "@/by-id/usb-Gone-if00-port0", PortSource::UserMap, "overrides the desk's COM3=/dev/ttyUSB1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts one map file into the state the case asks for. The first @ in its text becomes the
        // temporary folder, which is enough for rows that use it once.
        auto place = [&](const fs::path &p, const MapFile &f) {
            // The case before may have left a FIFO or a folder under this name. Opening a leftover
            // FIFO for writing would wait for a reader, and a leftover folder could not be opened
            // as a file at all.
            fs::remove_all(p);
            std::string t = f.text;
            if (auto at = t.find('@'); at != std::string::npos)
                t.replace(at, 1, root.string());
            switch (f.kind) {
            case Kind::Missing:
                break;
            case Kind::Text:
                write(p, t);
                break;
            case Kind::Fifo:
                // ASSERT_EQ returns from the function it stands in, so the lambda must return
                // void; a failure here leaves the lambda, not the test.
                ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
                break;
            case Kind::Folder:
                fs::create_directory(p);
                break;
            }
        };
        place(userMap(), c.user);
        place(systemMap(), c.system);
        fs::create_directories(root / "by-id");
        // The target is relative to the link's own folder, so it leads to a ttyUSB9 beside the
        // temporary folder. The by-id case expects the link's own path as the device, neither
        // followed nor replaced by the desk's entry.
        fs::create_symlink("../../ttyUSB9", root / "by-id/usb-Gone-if00-port0");
        // A null env unsets the variable, clearing what an earlier row set; an empty string is set
        // as it is, which is how the "empty variable" row differs from the default one.
        if (c.env)
            environment.set("CARDDESK_COM3", c.env);
        else
            environment.unset("CARDDESK_COM3");

        const PortResolution r = ResolveComPort(3);
        std::string expected = c.device;
        if (auto at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, root.string());
        EXPECT_EQ(r.device, expected);
        EXPECT_EQ(r.source, c.source);
        // The short form has to agree with the full resolution, including the empty path when
        // resolution stops.
        EXPECT_EQ(ComPortDevicePath(3), expected);
        std::string note = c.note;
        // The search goes on after the inserted path, so an @ in the folder's own name is not
        // expanded again. With root /tmp/x, the @ at position 3 of "in @/config" is replaced and
        // the next search starts at 9.
        for (auto at = note.find('@'); at != std::string::npos; at = note.find('@', at + root.string().size()))
            note.replace(at, 1, root.string());
        // A stopped case has its reason in the notes as well as in misSet. The misSet check below
        // uses rfind with position 0, which matches only at the start of the text.
        if (!note.empty())
            EXPECT_NE(r.notes.find(note), std::string::npos) << r.notes;
        else
            EXPECT_EQ(r.notes, "");
        // Stopped means no device at all, and the reason says where to look.
        if (expected.empty())
            EXPECT_EQ(r.misSet.rfind("COM3 is mis-set in " + r.origin + ": ", 0), 0u) << r.misSet;
        else
            EXPECT_EQ(r.misSet, "");
        // Removes the link itself, not its target. Left in place, it would make create_symlink
        // throw in the next pass.
        fs::remove(root / "by-id/usb-Gone-if00-port0");
    }
}

// What a message about a port says of where its device came from: the one
// map file that chose it, and a user's entry that hides the desk's with the
// way back to the desk's.
TEST_F(ResolverEnvironment, OriginNamesTheMapFileAndWhatItHides)
{
    struct Case {
        const char *name;
        const char *env;
        const char *user;    // the user's map, or nullptr
        const char *system;  // the desk's map, or nullptr
        // Each piece must occur somewhere in the message; their order is not checked.
        std::vector<std::string> says;
        // Searched for as written, without atRoot(), so an @ here would not stand for the folder.
        std::vector<std::string> never;
    };
    const Case cases[] = {
        {"the variable",
         "/dev/pts/7",
         "[Ports]\nCOM3=/dev/ttyUSB0\n",
         nullptr,
         {"COM3 is set by the variable CARDDESK_COM3."},
         {"ports.ini"}},
        {"the user's own entry alone",
         nullptr,
         "[Ports]\nCOM3=/dev/ttyUSB0\n",
         "[Ports]\nCOM1=/dev/ttyUSB1\n",
         {"COM3=/dev/ttyUSB0 is this user's own entry, in @/config/carddesk/ports.ini."},
         {"the desk's", "overrides"}},
        {"the user's entry over the desk's",
         nullptr,
         "[Ports]\nCOM3=/dev/ttyUSB0\n",
         "[Ports]\nCOM3=/dev/ttyUSB1\n",
         {"This user's own entry COM3=/dev/ttyUSB0 (in @/config/carddesk/ports.ini) overrides the desk's "
          "COM3=/dev/ttyUSB1 (in @/etc/carddesk/ports.ini)",
          "carddesk-ports --clear COM3"},
         {}},
        {"the desk's entry",
         nullptr,
         nullptr,
         "[Ports]\nCOM3=/dev/ttyUSB1\n",
         {"COM3=/dev/ttyUSB1 is the desk's entry, in @/etc/carddesk/ports.ini."},
         {"this user", "overrides"}},
        {"no map",
         nullptr,
         nullptr,
         nullptr,
         {"No port map names COM3, so its built-in line /dev/ttyS2 is used", "carddesk-ports --set COM3"},
         {}},
    };
    // Expands each @ to the temporary folder, working on a copy so that the table stays unchanged.
    auto atRoot = [&](std::string t) {
        for (auto at = t.find('@'); at != std::string::npos; at = t.find('@', at + root.string().size()))
            t.replace(at, 1, root.string());
        return t;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Plain remove is enough here, since this table writes only regular files; a missing file
        // is no error.
        fs::remove(userMap());
        fs::remove(systemMap());
        if (c.user)
            write(userMap(), c.user);
        if (c.system)
            write(systemMap(), c.system);
        if (c.env)
            environment.set("CARDDESK_COM3", c.env);
        else
            environment.unset("CARDDESK_COM3");
        // This local hides the helper text() for the rest of the loop body.
        const std::string text = ComPortOrigin(3, ResolveComPort(3));
        for (const std::string &piece : c.says)
            EXPECT_NE(text.find(atRoot(piece)), std::string::npos) << text << "\n lacks: " << atRoot(piece);
        for (const std::string &piece : c.never)
            EXPECT_EQ(text.find(piece), std::string::npos) << text << "\n should not say: " << piece;
    }
}

// The desk's map holds a usable path throughout, so an empty device shows that an unreadable user
// map is not skipped in favour of the next source.
TEST_F(ResolverEnvironment, UnreadableUserMapStopsWithTheReason)
{
    if (::geteuid() == 0) {
        // Root reads files whatever their permission bits: this case runs
        // again as an ordinary user, in a child that ends before it returns.
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root and setpriv is not installed to drop to an ordinary user";
        // The link is read here, in the test process; inside the command, /proc/self would be
        // whichever process looked at it.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // The quotes keep a path with blanks as one word. The child has a nonzero user id, so it
        // skips this branch and does not start another child. The filter repeats the test's name
        // and must change with it, or the child finds no test to run.
        const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- '" + self +
                                    "' --gtest_filter=ResolverEnvironment.UnreadableUserMapStopsWithTheReason"
                                    " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // The exit code has a meaning only if the child ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status)) << command;
        // By shell convention 126 is a command that could not be run and 127 one that was not
        // found; neither says anything about the resolver.
        if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)
            GTEST_SKIP() << "an ordinary user cannot run this test binary where it was built";
        EXPECT_EQ(WEXITSTATUS(status), 0) << command;
        // Root must not go on: it could read the map despite mode 0, and the checks below would
        // fail.
        return;
    }
    // Written before the mode is cleared, since an ordinary user could not open the file for
    // writing afterwards.
    write(userMap(), "[Ports]\nCOM3=/dev/ttyUSB0\n");
    write(systemMap(), "[Ports]\nCOM3=/dev/ttyUSB1\n");
    ::chmod(userMap().c_str(), 0);
    const PortResolution r = ResolveComPort(3);
    EXPECT_EQ(r.device, "");
    EXPECT_EQ(ComPortDevicePath(3), "");
    // Compared whole, so both the file's name and the system's own reason have to be in the
    // message.
    EXPECT_EQ(r.misSet, "COM3 is mis-set in " + userMap().string() + ": the file cannot be read (Permission denied)");
}

TEST_F(ResolverEnvironment, MapLocationsFollowTheBaseDirectories)
{
    EXPECT_EQ(UserPortMapPath(), (root / "config/carddesk/ports.ini").string());
    EXPECT_EQ(SystemPortMapPath(), (root / "etc/carddesk/ports.ini").string());
    // Unset, or relative (which the base-directory rules say to ignore): ~/.config.
    for (const char *value : {static_cast<const char *>(nullptr), "relative/config"}) {
        // The null value is the unset case. Both values must lead to the same place, because a
        // relative folder is passed over and not joined to the current one.
        if (value)
            environment.set("XDG_CONFIG_HOME", value);
        else
            environment.unset("XDG_CONFIG_HOME");
        // SetUp pointed HOME at root/home, so the fallback stays inside the temporary folder.
        EXPECT_EQ(UserPortMapPath(), (root / "home/.config/carddesk/ports.ini").string());
    }
    environment.unset("CARDDESK_SYSCONFDIR");
    // Only the path's text is compared, so the result does not depend on whether the machine has
    // such a file.
    EXPECT_EQ(SystemPortMapPath(), "/etc/carddesk/ports.ini");
}

TEST_F(ResolverEnvironment, EveryNumberHasItsOwnDefaultAndOutsideOneToNineIsNothing)
{
    // The built-in names count from zero: COM1 is ttyS0 and COM9 is ttyS8, one less than the port
    // number.
    EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(9), "/dev/ttyS8");
    EXPECT_EQ(ComPortDevicePath(0), "");
    EXPECT_EQ(ComPortDevicePath(10), "");
    // Both entries are whole device paths, so the empty answers that follow come from the number
    // being out of range and not from a bad value.
    write(userMap(), "[Ports]\nCOM0=/dev/ttyUSB0\nCOM10=/dev/ttyUSB0\n");
    EXPECT_EQ(ComPortDevicePath(0), "");
    EXPECT_EQ(ComPortDevicePath(10), "");
}

}  // namespace

// Works on text alone, so it needs neither the fixture nor its folder. Case and surrounding blanks
// do not matter, but the rest must be COM and a digit from 1 to 9: COM0 has one digit and is still
// refused, and COM10 is refused rather than cut to COM1.
TEST(ParseComPortName, OnlyComAndOneDigit)
{
    const std::pair<const char *, std::optional<int>> cases[] = {{"COM1", 1},
                                                                 {"COM9", 9},
                                                                 {" COM2 ", 2},
                                                                 {"com4", 4},
                                                                 {"COM0", std::nullopt},
                                                                 {"COM10", std::nullopt},
                                                                 {"COMX", std::nullopt},
                                                                 {"", std::nullopt},
                                                                 {"LPT1", std::nullopt},
                                                                 {"COM", std::nullopt},
                                                                 {"1", std::nullopt}};
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ParseComPortName(text), expected) << '"' << text << '"';
}
