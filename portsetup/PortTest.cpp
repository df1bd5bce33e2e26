/*
 * Tries a serial device by really opening it exclusively and turns the outcome into one sentence
 * for the operator. TestDevice hands the device to the serial layer's OpenExclusive, gives back at
 * once what it opened, and maps each fault to a text with its remedy. When another process holds
 * the device, processName looks up that process for the message. Nothing is kept between calls.
 */
#include "portsetup/PortSetup.h"

#include "platform/serial/PortOpen.h"

#include <QFile>

namespace portsetup {

namespace {

// The name a process goes by, for "held by process 1234 (sorrel)"; empty
// when it cannot be read (gone, or hidden from this user).
QString processName(long pid)
{
    if (pid <= 0)
        return {};
    // On Linux the kernel ends this entry with a newline, hence the trim: "sorrel\n" becomes
    // "sorrel". It also cuts long names to 15 characters, so the text may be shorter than the
    // program's file name.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

}  // namespace

TestResult TestDevice(const QString &label, const QString &device)
{
    using carddesk::serial::OpenFault;
    // Label COM1 with /dev/ttyUSB0 gives "COM1 (/dev/ttyUSB0)"; a device tested under its own path
    // is named once.
    const QString head = label == device ? device : QStringLiteral("%1 (%2)").arg(label, device);
    // Uses the label alone, since head would read "COM1 ()" here.
    if (device.isEmpty())
        return {false, QStringLiteral("%1: no device is mapped").arg(label)};

    const carddesk::serial::OpenOutcome o = carddesk::serial::OpenExclusive(QFile::encodeName(device).toStdString(),
                                                                            carddesk::serial::DeviceRole::Port);
    const QString lockFile = QString::fromStdString(o.lockFile);
    const QString reason = QString::fromStdString(o.reason);
    switch (o.fault) {
    case OpenFault::None:
        // Both the descriptor and the lock file go back before the result is returned; otherwise
        // the test itself would keep the port busy.
        carddesk::serial::CloseExclusive(o.fd, o.lockFile);
        return {true, QStringLiteral("%1: free. It opened exclusively at 9600 8N1 and closed again.").arg(head)};
    case OpenFault::Absent:
        return {false, QStringLiteral("%1: absent. No device is there now; plug it in, or choose "
                                      "another device.")
                           .arg(head)};
    case OpenFault::PermissionDenied: {
        QString text = QStringLiteral("%1: permission denied.").arg(head);
        // The open layer names the device's owner, group and mode and the
        // remedy that fits them; a fixed "join dialout" would be wrong for a
        // device only root may open.
        if (!reason.isEmpty())
            text += QLatin1Char(' ') + reason;
        return {false, text};
    }
    case OpenFault::HeldByOther: {
        QString text = QStringLiteral("%1: held by another program").arg(head);
        // Without a holder's pid the text stays at "held by another program", and the lock file is
        // not mentioned even if one is known.
        if (o.holderPid > 0) {
            const QString name = processName(o.holderPid);
            text += name.isEmpty() ? QStringLiteral(", process %1").arg(o.holderPid)
                                   : QStringLiteral(", process %1 (%2)").arg(o.holderPid).arg(name);
            if (!lockFile.isEmpty())
                text += QStringLiteral(", as its lock file %1 says").arg(lockFile);
        }
        return {false, text + QStringLiteral(". Close that program, then test again.")};
    }
    case OpenFault::StaleLockNotRemovable:
        return {false, QStringLiteral("%1: a lock file is in the way: %2 names process %3, which has ended, "
                                      "and this user may not remove it. An administrator can remove it.")
                           .arg(head, lockFile.isEmpty() ? QStringLiteral("(unknown)") : lockFile)
                           .arg(o.holderPid)};
    case OpenFault::NotATerminal:
        return {false, QStringLiteral("%1: not a serial device.").arg(head)};
    // Leaves the switch for the general message below, which carries the open layer's own reason.
    case OpenFault::Other:
        break;
    }
    return {false, QStringLiteral("%1: could not be opened: %2").arg(head, reason)};
}

}  // namespace portsetup
