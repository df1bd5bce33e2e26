/*
 * Runs the scanning, choosing and map-saving code directly, and the command-line program as a
 * child process, against a temporary desk whose devices, links and map files each test lays out
 * first. The path under test runs from a scan of the device folder, through the choice of which
 * name to store, to a saved map that is then read back by port number. Tests in the first half
 * call the library in this process; later ones go through runPorts, which hands back exit code,
 * stdout and stderr for comparison. The child finds the same desk because it inherits this
 * process's environment, so variables must be set before it starts. Steps within a test build on
 * the files that earlier steps left behind.
 */
#include "platform/serial/PortOpen.h"
#include "platform/serial/tests/FakeSysfs.h"
#include "portsetup/PortSetup.h"
#include "portsetup/PortsCommand.h"
#include "portsetup/tests/DeskFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace portsetup;
using namespace portsetuptest;

namespace {

const std::string kEncoderId = "usb-Acme_Card_Encoder_A1B2-if00-port0";

class PortSetupDesk : public DeskFolder {};

TEST_F(PortSetupDesk, ScanFindsAdaptersWithTheirStableNamesAndNothingElse)
{
    // ttyUSB0 is plugged first but expected second, so the result's order must not depend on the
    // order of plugging.
    plug("ttyUSB0", kEncoderId);
    plug("ttyACM0");
    // Neither of these is a device: a by-id link whose adapter is gone, and
    // a plain file under an adapter's name.
    fs::create_symlink("../../ttyUSB9", root / "dev/serial/by-id/usb-Gone-if00-port0");
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(dev("ttyUSB5")).open(QIODevice::WriteOnly);

    const auto devices = ScanDevices(DeviceRoots::fromEnvironment());
    // An ASSERT rather than an EXPECT, because the lines below index both entries.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].device, dev("ttyACM0"));
    EXPECT_EQ(devices[0].byId, QString());
    EXPECT_EQ(devices[1].device, dev("ttyUSB0"));
    EXPECT_EQ(devices[1].byId, byId(kEncoderId));
}

TEST_F(PortSetupDesk, DeviceToStorePrefersTheStableName)
{
    plug("ttyUSB0", kEncoderId);
    plug("ttyACM0");
    // Unlike ttyUSB7 below, this path exists, so the refusal has to come from what the file is and
    // not from its absence.
    QFile(dev("notatty")).open(QIODevice::WriteOnly);
    const DeviceRoots roots = DeviceRoots::fromEnvironment();
    // One scan serves all the cases: DeviceToStore looks up stable names in this list, so the
    // devices must be plugged before it is taken.
    const auto devices = ScanDevices(roots);

    struct Case {
        QString given;
        QString stored;  // empty: refused
        // Every string contains the empty one, so for accepted cases the text check passes by
        // itself and ok() is what proves success.
        const char *reason;
    };
    // The first three rows name one adapter by kernel name, by full path and by its by-id link
    // with blanks around it, and all must store the same by-id path. ttyACM0 has no link, so its
    // plain device path is stored. The last row would write a section header of its own into the
    // ini file if the line break were let through.
    const Case cases[] = {
        {QStringLiteral("ttyUSB0"), byId(kEncoderId), ""},
        {dev("ttyUSB0"), byId(kEncoderId), ""},
        {QStringLiteral(" ") + byId(kEncoderId) + QStringLiteral(" "), byId(kEncoderId), ""},
        {QStringLiteral("ttyACM0"), dev("ttyACM0"), ""},
        {QStringLiteral("ttyUSB7"), {}, "no device at"},
        {QStringLiteral("notatty"), {}, "not a serial device"},
        {QString(), {}, "no device given"},
        {QStringLiteral("ttyUSB0\n[Other]"), {}, "control characters"},
    };
    for (const Case &c : cases) {
        const DeviceChoice choice = DeviceToStore(c.given, devices, roots);
        EXPECT_EQ(choice.value, c.stored) << c.given.toStdString();
        EXPECT_TRUE(choice.error.contains(QLatin1String(c.reason))) << choice.error.toStdString();
        EXPECT_EQ(choice.ok(), !c.stored.isEmpty());
    }
}

TEST_F(PortSetupDesk, MapFileKeepsWhatItDoesNotOwnAndSavesThroughALink)
{
    fs::create_directories(root / "config/carddesk");
    fs::create_directories(root / "kept");
    {
        // The inner block closes the file, and so flushes it, before PortMapFile reads it.
        QFile f(QString::fromStdString((root / "kept/ports.ini").string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The line ends are CRLF and a section follows [Ports], so the checks below can tell an
        // edit of single lines from a rewrite of the whole file.
        f.write("; the desk's own notes\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\nCOM2=/dev/ttyUSB1\r\n[Later]\r\nx=1\r\n");
    }
    fs::create_symlink(root / "kept/ports.ini", root / "config/carddesk/ports.ini");

    PortMapFile map(userMap());
    EXPECT_EQ(map.entry(1), QStringLiteral("/dev/ttyUSB0"));
    map.set(1, QStringLiteral("/dev/serial/by-id/usb-X"));
    // Clearing changes only the copy in memory; entry(2) is empty at once, while the file keeps
    // its COM2 line until save().
    map.clear(2);
    EXPECT_TRUE(map.modified());
    EXPECT_EQ(map.entry(2), QString());
    QString why;
    ASSERT_TRUE(map.save(&why)) << why.toStdString();
    EXPECT_FALSE(map.modified());

    // Renaming a new file over the link's own path would leave a regular file here and the kept
    // file stale, so the save has to reach the link's target.
    EXPECT_TRUE(fs::is_symlink(root / "config/carddesk/ports.ini"));
    const QByteArray text = readFile(QString::fromStdString((root / "kept/ports.ini").string()));
    EXPECT_TRUE(text.contains("; the desk's own notes")) << text.toStdString();
    EXPECT_TRUE(text.contains("COM1=/dev/serial/by-id/usb-X"));
    EXPECT_TRUE(text.contains("[Later]\r\nx=1"));
    EXPECT_FALSE(text.contains("COM2")) << "a cleared port's line is removed: " << text.toStdString();
    // This lookup takes no map object: it reads the saved file again, as a program opening the
    // port would. COM2 has no entry left, so it falls to the default, whose number is one lower:
    // COM2 gives ttyS1.
    EXPECT_EQ(carddesk::ComPortDevicePath(1), "/dev/serial/by-id/usb-X");
    EXPECT_EQ(carddesk::ComPortDevicePath(2), "/dev/ttyS1");  // cleared: on to the next source
}

// An account's own map and its lock are its alone (one an older carddesk
// made readable by all is narrowed); the desk's map stays readable by every
// account, since every program reads it.
TEST_F(PortSetupDesk, OwnMapIsTheAccountsAloneAndTheDesksMapIsReadByAll)
{
    fs::create_directories(root / "config/carddesk");
    {
        // The lock file is made beforehand with mode 0644, so the check below covers narrowing an
        // existing file and not just creating a new one.
        QFile f(userMap() + QStringLiteral(".lock"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::chmod((userMap() + QStringLiteral(".lock")).toLocal8Bit().constData(), 0644);
    // With a umask of 0 nothing is masked off, so the modes seen below are the ones the save
    // itself chose. The umask belongs to the whole process and has to be put back before any
    // ASSERT can leave the test.
    const mode_t umaskBefore = ::umask(0);
    QString why;
    bool ok = true;
    for (const QString &path : {userMap(), systemMap()}) {
        PortMapFile map(path);
        map.set(1, QStringLiteral("/dev/ttyUSB0"));
        // Once a save fails, the && skips the next one, so the reason in why is that of the first
        // failure.
        ok = ok && map.save(&why);
    }
    ::umask(umaskBefore);
    ASSERT_TRUE(ok) << why.toStdString();
    // EXPECT is used inside because ASSERT returns without a value, which a lambda returning a
    // mode cannot do. If stat fails, the zeroed struct gives mode 0, which matches none of the
    // modes expected below.
    auto modeOf = [](const QString &path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
        return st.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(userMap()), 0600u);
    EXPECT_EQ(modeOf(userMap() + QStringLiteral(".lock")), 0600u);
    EXPECT_EQ(modeOf(systemMap()), 0644u);
}

// Two editors save at the same moment, each its own port, round after round
// (as two --set commands, or a command and the window, would): with the lock
// beside the map neither one's edit is lost, and each waits only its turn.
TEST_F(PortSetupDesk, SimultaneousSavesLoseNoEdit)
{
    constexpr int kRounds = 40;
    // Each round passes the barrier twice: once to start both editors together, once to wait until
    // both have saved. Both threads must arrive every time, so a failed save is counted rather
    // than ending the loop, which would leave the other thread waiting forever.
    std::barrier sync(2);
    // Both threads may add to this, hence the atomic. The list of lost rounds needs no lock, as
    // only the editor of port 1 touches it, and that one runs on the test's own thread.
    std::atomic<int> failures{0};
    std::vector<int> lost;
    auto editor = [&](int port) {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            // The map is loaded afresh each round, often before the other editor has saved. Say
            // both load round 2's values and editor 2 saves first: if editor 1 then wrote its
            // whole copy, COM2 would fall back to round 2. A save must therefore apply its own
            // edit to what the file holds by then.
            PortMapFile map(userMap());
            map.set(port, QStringLiteral("/dev/serial/by-id/editor%1-round%2").arg(port).arg(round));
            QString why;
            if (!map.save(&why))
                ++failures;
            sync.arrive_and_wait();
            // The file is still while this check reads it: the other editor can get no further
            // than the next round's first barrier, which opens only when this thread arrives too.
            if (port == 1) {
                const PortMapFile now(userMap());
                for (const int p : {1, 2})
                    if (now.entry(p) != QStringLiteral("/dev/serial/by-id/editor%1-round%2").arg(p).arg(round))
                        lost.push_back(round);
            }
        }
    };
    std::thread other(editor, 2);
    editor(1);
    other.join();
    EXPECT_EQ(failures.load(), 0);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(lost.empty()) << lost.size() << " edits lost, the first in round " << lost.front();
    // The lock file stays after the saves.
    EXPECT_TRUE(fs::is_regular_file(userMap().toStdString() + ".lock"));
}

TEST_F(PortSetupDesk, MapFileThatIsNotARegularFileIsNeitherReadNorReplaced)
{
    fs::create_directories(root / "config/carddesk");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // map that opened it would hang the test.
    ASSERT_EQ(::mkfifo(userMap().toLocal8Bit().constData(), 0644), 0);
    PortMapFile map(userMap());
    EXPECT_EQ(map.entry(1), QString());  // returns at once: a FIFO is never opened
    map.set(1, QStringLiteral("/dev/ttyUSB0"));
    QString why;
    EXPECT_FALSE(map.save(&why));
    EXPECT_TRUE(why.contains(QLatin1String("not a regular file"))) << why.toStdString();
    EXPECT_TRUE(fs::is_fifo(root / "config/carddesk/ports.ini"));
}

// The commands, run as an operator or a script would run them, one step
// after another on the same desk.
struct Step {
    const char *what;
    QStringList args;
    // In the steps below, 0 is success, 1 a well-formed command that could not be carried out or
    // whose test failed, and 2 a command line that was worded wrongly.
    int exitCode;
    const char *out;  // a piece of stdout, "" for any
    const char *err;  // a piece of stderr, "" for none expected
    // Runs in the test's own process just before the command, to change the desk under it; an
    // empty function means nothing to change.
    std::function<void(PortSetupDesk &)> before;
};

struct Ran {
    // -1 stands for a run that gave no exit code of its own: it did not finish in time, or it
    // crashed.
    int exitCode = -1;
    QString out, err;
};

// Starts the built program with the given arguments and waits for it to end, collecting both
// output streams. QProcess passes on this process's environment by default, which is how the child
// comes to use the test's folders and variables.
Ran runPorts(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(PORTSETUP_PROGRAM), args);
    Ran r;
    // This is also false when the program could not be started at all, so a wrong path ends up
    // here too.
    if (!p.waitForFinished(20000)) {
        p.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        p.waitForFinished(5000);
        r.err = QStringLiteral("did not end");
        return r;
    }
    // After a crash exitCode() means nothing, so -1 is put in its place and matches no expected
    // code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST_F(PortSetupDesk, CommandsSetListClearAndFailWithAReason)
{
    plug("ttyUSB0", kEncoderId);
    plug("ttyUSB1");
    const std::string id = byId(kEncoderId).toStdString();
    // The order matters: the first step creates the COM1 entry that the later list and test steps
    // read, and the unplugging comes after the steps that need the adapter. A failing early step
    // can therefore make later ones fail too.
    const Step steps[] = {
        {"set by kernel name stores the stable name", {"--set", "COM1", "ttyUSB0"}, 0, "COM1 now opens", "", {}},
        {"list shows it present", {"--list"}, 0, "present", "", {}},
        {"test through the map", {"--test", "COM1"}, 0, "free", "", {}},
        {"test a device by name", {"--test", "ttyUSB1"}, 0, "free", "", {}},
        {"a device that is not there", {"--set", "COM2", "ttyUSB7"}, 1, "", "no device at", {}},
        {"a port that is not COM1-COM9", {"--set", "COM10", "ttyUSB0"}, 2, "", "not a port name", {}},
        {"missing device", {"--set", "COM2"}, 2, "", "needs a port and a device", {}},
        {"unknown option", {"--lisst"}, 2, "", "unknown option --lisst", {}},
        {"two commands at once", {"--list", "--clear", "COM1"}, 2, "", "give one of", {}},
        {"desk map", {"--set", "COM3", "ttyUSB1", "--system"}, 0, "desk map", "", {}},
        {"clear", {"--clear", "COM3", "--system"}, 0, "COM3 cleared", "", {}},
        {"an unwritable desk folder",
         {"--set", "COM4", "ttyUSB1", "--system"},
         1,
         "",
         "cannot create the folder",
         [](PortSetupDesk &d) {
             // A plain file where the folder should be stops the folder's creation for root as
             // well, which taking away write permission would not. It also removes the desk map
             // saved by the earlier steps.
             fs::remove_all(d.root / "etc");
             QFile(QString::fromStdString((d.root / "etc").string())).open(QIODevice::WriteOnly);
         }},
        {"unplugged: the mapping stays and reads absent",
         {"--list"},
         0,
         "ABSENT",
         "",
         [](PortSetupDesk &d) { d.unplug("ttyUSB0"); }},
        {"test says absent, and fails", {"--test", "COM1"}, 1, "", "absent", {}},
        {"test of what is no serial device", {"--test", "/dev/null"}, 1, "", "not a serial device", {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.before)
            s.before(*this);
        const Ran r = runPorts(s.args);
        EXPECT_EQ(r.exitCode, s.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String(s.out))) << r.out.toStdString();
        // An expected error is matched by a piece of its text, but where none is expected stderr
        // must be wholly empty, so a stray warning fails the step.
        if (*s.err)
            EXPECT_TRUE(r.err.contains(QLatin1String(s.err))) << r.err.toStdString();
        else
            EXPECT_EQ(r.err, QString());
    }
    // The entry has survived the refused commands and the unplugging, still under the stable name.
    EXPECT_TRUE(readFile(userMap()).contains(QByteArray("COM1=") + id.c_str()));
    // The earlier desk map went with its folder, and the refused COM4 command wrote none in its
    // place.
    EXPECT_TRUE(readFile(systemMap()).isEmpty());
}

// --list says which program holds a port, as --test does; --clear takes the
// port's line out of the file; a port nothing maps reads "not set".
TEST_F(PortSetupDesk, ListingNamesTheHolderAndUnsetPortsAreNotAbsent)
{
    plug("ttyUSB0", kEncoderId);
    ASSERT_EQ(runPorts({"--set", "COM1", "ttyUSB0"}).exitCode, 0);
    // The device is held by the test process itself, so the holder that the child programs should
    // report is getpid().
    const carddesk::serial::OpenOutcome held = carddesk::serial::OpenExclusive(dev("ttyUSB0").toStdString(),
                                                                               carddesk::serial::DeviceRole::Port);
    ASSERT_TRUE(held.ok()) << held.reason;
    const Ran r = runPorts({"--list"});
    const Ran json = runPorts({"--list", "--json"});
    // Released before the first check on the output, so that a failing ASSERT cannot leave the
    // device held; both listings were taken while it was.
    carddesk::serial::CloseExclusive(held.fd, held.lockFile);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString holder = QStringLiteral("in use by process %1").arg(::getpid());
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // Finds the first line with the given start, or an empty string if there is none. The blank in
    // "COM1 " picks the table row and passes over notes that begin with "COM1:".
    const auto line = [&](const QString &start) {
        for (const QString &l : lines)
            if (l.startsWith(start))
                return l;
        return QString();
    };
    EXPECT_TRUE(line(QStringLiteral("COM1 ")).contains(holder)) << r.out.toStdString();
    EXPECT_TRUE(line(dev("ttyUSB0")).contains(QStringLiteral("process %1").arg(::getpid()))) << r.out.toStdString();
    EXPECT_TRUE(line(QStringLiteral("COM5 ")).endsWith(QLatin1String("not set"))) << r.out.toStdString();
    EXPECT_FALSE(line(QStringLiteral("COM5 ")).contains(QLatin1String("ABSENT"))) << r.out.toStdString();
    const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8())[QStringLiteral("ports")].toArray();
    // All nine ports are listed whether mapped or not, so index 0 is COM1 and index 4 is COM5.
    ASSERT_EQ(ports.size(), 9) << json.out.toStdString();
    EXPECT_TRUE(ports[0][QStringLiteral("heldBy")].toString().startsWith(QStringLiteral("process %1").arg(::getpid())));
    EXPECT_EQ(ports[4][QStringLiteral("state")].toString(), QStringLiteral("not set"));

    // Free again: nobody is named.
    EXPECT_FALSE(runPorts({"--list"}).out.contains(QLatin1String("in use by")));

    ASSERT_EQ(runPorts({"--clear", "COM1"}).exitCode, 0);
    EXPECT_FALSE(readFile(userMap()).contains("COM1")) << readFile(userMap()).toStdString();
    // The section header stays even though its last entry is gone.
    EXPECT_TRUE(readFile(userMap()).contains("[Ports]"));
}

// A trial entry in the operator's own map hides the desk's: --set says so
// when it makes one, --list keeps its columns and says it after the state
// word and in a note, --json as a field of its own; --clear goes back.
TEST_F(PortSetupDesk, UsersEntryThatHidesTheDesksIsToldEverywhere)
{
    plug("ttyUSB0", kEncoderId);
    plug("ttyUSB1");
    const QString desk = byId(kEncoderId);
    ASSERT_EQ(runPorts({"--set", "COM1", "ttyUSB0", "--system"}).exitCode, 0);
    const Ran set = runPorts({"--set", "COM1", dev("ttyUSB1")});
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    // The full sentence is built once because it is expected twice: on stdout when the entry is
    // set, and on stderr when the test of the port fails. ttyUSB1 was plugged without a by-id
    // name, so the user's entry holds its plain path.
    const QString hides = QStringLiteral("This user's own entry COM1=%1 (in %2) overrides the desk's COM1=%3 (in %4)")
                              .arg(dev("ttyUSB1"), userMap(), desk, systemMap());
    EXPECT_TRUE(set.out.contains(hides)) << set.out.toStdString();

    const Ran list = runPorts({"--list"});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QStringList lines = list.out.split(QLatin1Char('\n'));
    const auto com1 = std::find_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith("COM1 "); });
    ASSERT_NE(com1, lines.end()) << list.out.toStdString();
    // Columns are split at two or more blanks, because a cell such as "user map" has a single
    // blank inside it. The cells are then port, device, source and state.
    const QStringList cells = com1->split(QRegularExpression(QStringLiteral("\\s{2,}")));
    ASSERT_GE(cells.size(), 4) << com1->toStdString();
    EXPECT_EQ(cells[1], dev("ttyUSB1"));
    EXPECT_EQ(cells[2], QStringLiteral("user map"));
    EXPECT_TRUE(cells[3].startsWith(QStringLiteral("present"))) << cells[3].toStdString();
    // The remark comes at the end of the state cell, so the state word still stands first for
    // anything that reads the columns.
    EXPECT_TRUE(cells[3].endsWith(QStringLiteral(", hides the desk's %1").arg(desk))) << cells[3].toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("COM1: this user's own entry COM1=%1").arg(dev("ttyUSB1"))))
        << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("carddesk-ports --clear COM1"))) << list.out.toStdString();

    const Ran json = runPorts({"--list", "--json"});
    const QJsonObject port = QJsonDocument::fromJson(json.out.toUtf8())[QStringLiteral("ports")][0].toObject();
    // The entry in force is described by the port's own fields, and the one it hides by the nested
    // object, with the map file it comes from as origin.
    EXPECT_EQ(port[QStringLiteral("source")].toString(), QStringLiteral("user"));
    EXPECT_EQ(port[QStringLiteral("shadows")][QStringLiteral("device")].toString(), desk) << json.out.toStdString();
    EXPECT_EQ(port[QStringLiteral("shadows")][QStringLiteral("origin")].toString(), systemMap());

    // The trial's device gone: the test says it is absent and which entry
    // of whose map sent it there.
    unplug("ttyUSB1");
    // The desk's entry still leads to a device that is present, yet the test must fail: a missing
    // device in the user's map does not make the port fall through to the desk's.
    const Ran test = runPorts({"--test", "COM1"});
    EXPECT_EQ(test.exitCode, 1);
    EXPECT_TRUE(test.err.contains(QLatin1String("absent"))) << test.err.toStdString();
    EXPECT_TRUE(test.err.contains(hides)) << test.err.toStdString();

    // The way back the note gives: the desk's entry is what opens again.
    const Ran cleared = runPorts({"--clear", "COM1"});
    // Clearing without --system removes only the user's entry, which uncovers the desk's.
    EXPECT_TRUE(cleared.out.contains(QStringLiteral("COM1 now opens %1 (desk map)").arg(desk)))
        << cleared.out.toStdString();
    const Ran after = runPorts({"--list"});
    EXPECT_FALSE(after.out.contains(QStringLiteral("hides the desk's"))) << after.out.toStdString();
    EXPECT_FALSE(after.out.contains(QStringLiteral("overrides"))) << after.out.toStdString();
}

// An adapter without a serial number has a by-id name that every adapter of
// its kind shares: its by-path name is offered and stored instead, and the
// operator is told why.
TEST_F(PortSetupDesk, AdapterWithoutSerialNumberIsStoredByItsSocket)
{
    carddesk::testing::SavedEnvironment environment{"CARDDESK_SYSFS_ROOT"};
    carddesk::testing::FakeSysfs sysfs(root / "sys");
    // Must be set before the scan and before the child programs run, as both have to see the
    // made-up USB attributes.
    environment.set("CARDDESK_SYSFS_ROOT", sysfs.root().string());
    const Pty &clone = plug("ttyUSB0", "usb-1a86_USB_Serial-if00-port0");
    const Pty &ftdi = plug("ttyUSB1", kEncoderId);
    // The empty last argument is the missing serial number; the other adapter gets A1B2 and serves
    // as the contrast.
    sysfs.usbAdapter(clone.slavePath(), "1a86", "7523", "");
    sysfs.usbAdapter(ftdi.slavePath(), "0403", "6001", "A1B2");
    fs::create_directories(root / "dev/serial/by-path");
    const std::string socket = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    // The target is relative to the by-path folder, so two steps up lead to dev/ttyUSB0 in the
    // test's own tree.
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-path" / socket);
    fs::create_symlink("../../ttyUSB1", root / "dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0");
    const QString byPath = QString::fromStdString((root / "dev/serial/by-path" / socket).string());

    const auto devices = ScanDevices(DeviceRoots::fromEnvironment());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0].lacksSerial());
    EXPECT_EQ(devices[0].vidPid(), QStringLiteral("1a86:7523"));
    // This adapter has a by-id link too, but without a serial number the by-path name is preferred
    // over it.
    EXPECT_EQ(devices[0].stableName(), byPath);
    EXPECT_FALSE(devices[1].lacksSerial());
    EXPECT_EQ(devices[1].stableName(), byId(kEncoderId)) << "an adapter with a serial number keeps its by-id name";

    const Ran set = runPorts({"--set", "COM1", "ttyUSB0"});
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains(QLatin1String("has no serial number"))) << set.out.toStdString();
    EXPECT_TRUE(set.out.contains(QLatin1String("same USB socket"))) << set.out.toStdString();
    // The command was given the kernel name, and the file must hold the by-path name.
    EXPECT_TRUE(readFile(userMap()).contains("COM1=" + byPath.toLocal8Bit())) << readFile(userMap()).toStdString();
    const Ran list = runPorts({"--list"});
    EXPECT_TRUE(list.out.contains(QLatin1String("has no serial number"))) << list.out.toStdString();
}

// Every common USB serial chip's numbers are in the udev template, not one
// adapter's alone.
TEST(UdevTemplate, CoversTheCommonUsbSerialChips)
{
    QFile f(QStringLiteral(PORTSETUP_UDEV_TEMPLATE));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Collects only the lines that are not comments, so a chip mentioned just in a remark or in a
    // rule that is commented out does not count as covered.
    QByteArray rules;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().startsWith('#'))
            rules += line + '\n';
    const char *const chips[][2] = {{"0403", "6001"}, {"0403", "6015"}, {"1a86", "7523"},
                                    {"1a86", "5523"}, {"10c4", "ea60"}, {"067b", "2303"}};
    for (const auto &chip : chips) {
        // The match is on text: vendor and product must stand on one line, in this order and
        // spacing. For the first chip it looks for ATTRS{idVendor}=="0403",
        // ATTRS{idProduct}=="6001.
        const QByteArray rule = QByteArray("ATTRS{idVendor}==\"") + chip[0] + "\", ATTRS{idProduct}==\"" + chip[1];
        EXPECT_TRUE(rules.contains(rule)) << chip[0] << ":" << chip[1];
    }
}

TEST_F(PortSetupDesk, JsonListingForMachines)
{
    plug("ttyUSB0", kEncoderId);
    ASSERT_EQ(runPorts({"--set", "COM1", "ttyUSB0"}).exitCode, 0);
    environment().set("CARDDESK_COM2", "/dev/ttyS9");  // the child sees the variable
    const Ran r = runPorts({"--list", "--json"});
    // Unset straight after the run, before any ASSERT can end the test early.
    environment().unset("CARDDESK_COM2");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    // All of stdout has to parse as one document, so a note printed beside the JSON would fail
    // here.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();

    const QJsonArray devices = doc[QStringLiteral("devices")].toArray();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0][QStringLiteral("device")].toString(), dev("ttyUSB0"));
    EXPECT_EQ(devices[0][QStringLiteral("byId")].toString(), byId(kEncoderId));

    const QJsonArray ports = doc[QStringLiteral("ports")].toArray();
    ASSERT_EQ(ports.size(), 9);
    struct Expect {
        int index;
        QString device;
        const char *source;
        bool present;
    };
    // One row for each source a port's device can come from here. COM2 is given ttyS9 because its
    // default would be ttyS1, so the variable's effect can be told apart. The ttyS paths lie
    // outside the test's folder and may or may not exist on the machine, so their presence is
    // asked for rather than fixed.
    const Expect expected[] = {
        {0, byId(kEncoderId), "user", true},
        {1, QStringLiteral("/dev/ttyS9"), "environment", DevicePresent(QStringLiteral("/dev/ttyS9"))},
        {8, QStringLiteral("/dev/ttyS8"), "default", DevicePresent(QStringLiteral("/dev/ttyS8"))},
    };
    for (const Expect &e : expected) {
        const QJsonObject p = ports[e.index].toObject();
        EXPECT_EQ(p[QStringLiteral("port")].toString(), QStringLiteral("COM%1").arg(e.index + 1));
        EXPECT_EQ(p[QStringLiteral("device")].toString(), e.device);
        EXPECT_EQ(p[QStringLiteral("source")].toString(), QLatin1String(e.source));
        EXPECT_EQ(p[QStringLiteral("present")].toBool(), e.present);
    }
    // The device field keeps the stored by-id name, while this one gives the path it leads to with
    // every link followed.
    EXPECT_EQ(ports[0][QStringLiteral("now")].toString().toStdString(), fs::canonical(root / "dev/ttyUSB0").string());
}

}  // namespace
