/*
 * Turns a command line into a Command, then carries it out on the port maps and devices.
 * ParseCommand touches no device or map: it records what was asked, or an error text that
 * RunCommand must report before anything else. Set and clear edit a map in memory, save it, and
 * then resolve the port afresh to tell what programs will open. A test goes through TestDevice,
 * after a port name has been resolved to its device. The window kind is only recognised here, not
 * run.
 */
#include "portsetup/PortsCommand.h"

#include "portsetup/PortSetup.h"

#include <QCoreApplication>

namespace portsetup {

QString MapPathFor(bool system)
{
    return QString::fromStdString(system ? carddesk::SystemPortMapPath() : carddesk::UserPortMapPath());
}

QString UsageText()
{
    return QStringLiteral("Usage: carddesk-ports [--system]           the port map window\n"
                          "       carddesk-ports --list [--json]      serial devices present and COM1-COM9\n"
                          "       carddesk-ports --set COMn DEVICE [--system]\n"
                          "       carddesk-ports --clear COMn [--system]\n"
                          "       carddesk-ports --test COMn|DEVICE   open exclusively at 9600 8N1 and close\n"
                          "--system edits /etc/carddesk/ports.ini (for every user of this desk) instead of\n"
                          "~/.config/carddesk/ports.ini.\n");
}

Command ParseCommand(const QStringList &args)
{
    // Starts as Window, so an empty command line asks for the window.
    Command c;
    // Words that are not options, in order. Options may stand between them: "--set --system COM1
    // /dev/ttyUSB0" leaves COM1 and the device here.
    QStringList rest;
    bool kindGiven = false;
    // A second kind is an error even if it repeats the first, as in "--list --list".
    auto setKind = [&](Command::Kind kind) {
        if (kindGiven)
            c.error = QStringLiteral("give one of --list, --set, --clear, --test");
        kindGiven = true;
        c.kind = kind;
    };
    for (const QString &a : args) {
        // Only unknown words starting with two dashes are refused as options. Something like "-x"
        // lands in rest, and alone it ends as "unexpected -x".
        if (a == QLatin1String("--list"))
            setKind(Command::List);
        else if (a == QLatin1String("--set"))
            setKind(Command::Set);
        else if (a == QLatin1String("--clear"))
            setKind(Command::Clear);
        else if (a == QLatin1String("--test"))
            setKind(Command::Test);
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            setKind(Command::Help);
        else if (a == QLatin1String("--version"))
            setKind(Command::Version);
        else if (a == QLatin1String("--json"))
            c.json = true;
        else if (a == QLatin1String("--system"))
            c.system = true;
        else if (a.startsWith(QLatin1String("--")))
            c.error = QStringLiteral("unknown option %1").arg(a);
        else
            rest << a;
    }
    // Stops here so that the checks on the arguments don't replace the message about a wrong
    // option.
    if (!c.error.isEmpty())
        return c;
    // On a bad name the port stays 0 and the error is set, so RunCommand never gets to use that 0.
    auto wantPort = [&](const QString &text) {
        if (const auto n = carddesk::ParseComPortName(text.toStdString()))
            c.port = *n;
        else
            c.error = QStringLiteral("%1 is not a port name; use COM1 to COM9").arg(text);
    };
    switch (c.kind) {
    case Command::Set:
        if (rest.size() != 2) {
            c.error = QStringLiteral("--set needs a port and a device: --set COM1 /dev/ttyUSB0");
            return c;
        }
        wantPort(rest[0]);
        // Kept as typed; RunCommand has DeviceToStore judge it against the devices present.
        c.device = rest[1];
        break;
    case Command::Clear:
        if (rest.size() != 1) {
            c.error = QStringLiteral("--clear needs a port: --clear COM1");
            return c;
        }
        wantPort(rest[0]);
        break;
    case Command::Test:
        if (rest.size() != 1) {
            c.error = QStringLiteral("--test needs a port or a device: --test COM1");
            return c;
        }
        // A port name wins over a device name. "COM1" sets port 1 and leaves the device empty;
        // "ttyUSB0" sets the device and leaves port 0, which is how RunCommand tells the two
        // apart.
        if (carddesk::ParseComPortName(rest[0].toStdString()))
            wantPort(rest[0]);
        else
            c.device = rest[0];
        break;
    default:
        // Window, List, Help and Version take no further words.
        if (!rest.isEmpty())
            c.error = QStringLiteral("unexpected %1").arg(rest.join(QLatin1Char(' ')));
        // Bare "--json" is refused too, because its kind is still Window.
        if (c.json && c.kind != Command::List)
            c.error = QStringLiteral("--json goes with --list");
        break;
    }
    // The option picks which map to edit, so it is refused for kinds that edit none, such as
    // "--list --system".
    if (c.system && c.kind != Command::Set && c.kind != Command::Clear && c.kind != Command::Window)
        c.error = QStringLiteral("--system goes with --set, --clear or the window");
    return c;
}

int RunCommand(const Command &c, QTextStream &out, QTextStream &err)
{
    // Comes before the switch because a Command with an error may be half filled, for instance a
    // Set with port 0.
    if (!c.error.isEmpty()) {
        err << "carddesk-ports: " << c.error << "\n" << UsageText();
        return 2;
    }
    const DeviceRoots roots = DeviceRoots::fromEnvironment();
    switch (c.kind) {
    case Command::Help:
        out << UsageText();
        return 0;
    case Command::Version:
        out << "carddesk-ports " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    case Command::List: {
        const auto devices = ScanDevices(roots);
        const auto ports = ListPorts();
        if (c.json)
            out << FormatJson(devices, ports);
        else
            out << FormatTable(devices, ports);
        return 0;
    }
    case Command::Set:
    case Command::Clear: {
        // Edits stay in this object until save() below; a return before that leaves the file as it
        // was.
        PortMapFile map(MapPathFor(c.system));
        const QString name = QStringLiteral("COM%1").arg(c.port);
        if (c.kind == Command::Set) {
            // The value stored is the one DeviceToStore settles on, which need not be the text
            // typed, so the success line further down prints the map's entry instead of c.device.
            const DeviceChoice choice = DeviceToStore(c.device, ScanDevices(roots), roots);
            if (!choice.ok()) {
                err << "carddesk-ports: " << name << ": " << choice.error << "\n";
                return 1;
            }
            map.set(c.port, choice.value);
            if (!choice.note.isEmpty())
                out << choice.note << "\n";
        } else {
            map.clear(c.port);
        }
        QString why;
        // A failed save returns before the success lines, so nothing is reported as set or cleared
        // that did not reach the file.
        if (!map.save(&why)) {
            err << "carddesk-ports: " << why << "\n";
            if (c.system)
                err << "The desk's map needs an administrator: sudo carddesk-ports --system ...\n";
            return 1;
        }
        if (c.kind == Command::Set)
            out << name << " = " << map.entry(c.port) << " (saved in " << map.path() << ")\n";
        else
            out << name << " cleared: its line is removed from " << map.path() << "\n";
        // Say what programs will open now, which may not be this map's
        // entry when the environment or the user's map comes first.
        const carddesk::PortResolution now = carddesk::ResolveComPort(c.port);
        // The resolution is given only the port number, not the map object, so it has to follow
        // the save to reflect the new entry.
        if (!now.misSet.empty())
            out << name << " opens nothing now: " << QString::fromStdString(now.misSet) << "\n";
        else
            out << name << " now opens " << QString::fromStdString(now.device) << " (" << SourceText(now.source)
                << ")\n";
        if (now.shadowedDevice)
            out << QString::fromStdString(carddesk::ComPortOrigin(c.port, now)) << "\n";
        // The status tells whether the map was saved: it is 0 even when the port opens nothing now
        // or another source decides its device.
        return 0;
    }
    case Command::Test: {
        QString device = c.device;
        QString label = device;
        QString origin;
        // Port 0 means a device was named instead.
        if (c.port) {
            label = QStringLiteral("COM%1").arg(c.port);
            const carddesk::PortResolution r = carddesk::ResolveComPort(c.port);
            // A port with an unusable setting has no device to try, so the test ends before
            // opening anything.
            if (!r.misSet.empty()) {
                err << QString::fromStdString(r.misSet) << "\n";
                return 1;
            }
            device = QString::fromStdString(r.device);
            // Kept for the failure output below; it stays empty when a device was named directly.
            origin = QString::fromStdString(carddesk::ComPortOrigin(c.port, r));
        } else if (!device.startsWith(QLatin1Char('/'))) {
            // A bare name is taken under the device root: with root /dev, "ttyUSB0" becomes
            // "/dev/ttyUSB0". The label follows, so the result names the path once.
            device = roots.dev + QLatin1Char('/') + device;
            label = device;
        }
        const TestResult r = TestDevice(label, device);
        (r.free ? out : err) << r.text << "\n";
        // Which map chose a device that failed: a trial entry of this
        // user's may be what hides the desk's.
        if (!r.free && !origin.isEmpty())
            err << origin << "\n";
        return r.free ? 0 : 1;
    }
    // The caller has to open the window itself; a Window command that gets here ends with status
    // 2.
    case Command::Window:
        break;
    }
    return 2;
}

}  // namespace portsetup
