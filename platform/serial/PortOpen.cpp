/*
 * Takes a serial device for this process alone and gives it back, and works out who or what stands
 * in the way when that fails. OpenExclusive resolves the name, clears a dead holder's lock file,
 * takes its own, then opens, flocks and marks the terminal exclusive before setting it raw. Each
 * step that fails goes through fail, which closes the descriptor and fills in the fault and the
 * operator's words. On success the QLockFile moves into g_locks under the descriptor number, where
 * CloseExclusive must find it later. HolderOf and the permission functions use the same lock,
 * process and account lookups without opening the device.
 */
#include "platform/serial/PortOpen.h"

#include "platform/serial/SystemError.h"

#include <QLockFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace carddesk::serial {

namespace {

// The lock files of the ports this process holds, by descriptor. QLockFile
// keeps its own descriptor with flock on it; that is what tells another
// QLockFile (and our own look at the file) that the holder is alive.
std::mutex g_locksMutex;
// Owning the QLockFile here is what keeps the port locked after OpenExclusive returns: destroying
// an entry unlocks and removes the lock file.
std::map<int, std::unique_ptr<QLockFile>> g_locks;

// Signal 0 delivers nothing and only tests for existence; EPERM means the process is there but
// belongs to another user.
bool processAlive(long pid)
{
    // Zero and negative values would address process groups in kill, and a value above INT_MAX
    // would be cut down to some other PID by the cast.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string processName(long pid)
{
    int error = 0;
    // The kernel ends comm with a newline, stripped below. A process that has gone gives an empty
    // name, and describeHolder then shows the number alone.
    std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", &error);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

std::string hostName()
{
    // Zeroed and passed one byte short, so the name is terminated even when gethostname truncates
    // it.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return buf;
}

// The third line of QLockFile's form names the host; other tools write none.
std::string lockHost(const std::string &contents)
{
    std::size_t start = 0;
    // Skips the PID and application lines. For "1234\ncarddesk\nhost1\n" start goes 0, 5, 14 and
    // "host1" is returned; the ten-character form has a single newline, so the second search fails
    // and the host is empty.
    for (int line = 0; line < 2; ++line) {
        const std::size_t nl = contents.find('\n', start);
        if (nl == std::string::npos)
            return {};
        start = nl + 1;
    }
    const std::size_t end = contents.find('\n', start);
    return contents.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Someone holds flock on the lock file: a live QLockFile, here or elsewhere.
bool lockFileHeld(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = false;
    // A shared request conflicts with an exclusive flock. This descriptor is a fresh open of the
    // file, so a lock held elsewhere in this same process also shows as busy; checkExistingLock
    // relies on that when it meets our own PID.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    else
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

// The process that holds flock on a device, as the kernel lists it; 0 when
// none is listed (or the list cannot be read).
long flockHolder(const std::string &device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return 0;
    // The kernel names a locked file by the filesystem it lies on and its inode, hence st_dev and
    // not the device's own number st_rdev. Major 0, minor 6, inode 123 becomes "00:06:123".
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    FILE *f = std::fopen("/proc/locks", "re");
    if (!f)
        return 0;
    long holder = 0;
    char line[256];
    // Stops at the first match. An entry still waiting for a lock has "->" in the kind column and
    // so is not taken for a holder.
    while (holder == 0 && std::fgets(line, sizeof line, f)) {
        char kind[16] = {}, file[64] = {};
        long pid = 0;
        // "3: FLOCK  ADVISORY  WRITE 1234 00:1b:4 0 EOF"
        if (std::sscanf(line, "%*s %15s %*s %*s %ld %63s", kind, &pid, file) == 3 && std::strcmp(kind, "FLOCK") == 0 &&
            std::strcmp(file, id) == 0)
            holder = pid;
    }
    std::fclose(f);
    return holder;
}

std::string describeHolder(long pid)
{
    if (pid <= 0)
        return "another program";
    // Reached when another part of this process already has the port open.
    if (pid == static_cast<long>(::getpid()))
        return "this program (process " + std::to_string(pid) + ")";
    const std::string name = processName(pid);
    return name.empty() ? "process " + std::to_string(pid) : "process " + std::to_string(pid) + " (" + name + ")";
}

std::string fileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a terminal";
}

// Works on a copy of the outcome, so device, lockFile and holderPid filled in so far reach the
// caller. Callers save errno before building the reason, because the string and lookup calls in
// between may change it.
OpenOutcome fail(OpenOutcome out, OpenFault fault, int error, std::string reason)
{
    if (out.fd >= 0)
        ::close(out.fd);
    out.fd = -1;
    out.fault = fault;
    out.error = error;
    out.reason = std::move(reason);
    return out;
}

// Looks at a lock file someone left: None when there is none (any more),
// otherwise why the port cannot be taken.
OpenOutcome checkExistingLock(OpenOutcome out)
{
    int error = 0;
    const std::string contents = ReadSmallFile(out.lockFile, &error);
    if (error == ENOENT)
        return out;
    // A lock file that exists but cannot be read counts as held, since nothing shows that its
    // owner is gone.
    if (error != 0)
        return fail(out, OpenFault::HeldByOther, EBUSY,
                    out.device + " is locked by the lock file " + out.lockFile + ", which this user cannot read (" +
                        SystemErrorText(error) + ").");
    out.holderPid = LockFilePid(contents);

    // flock is asked first because it proves a live holder whatever the file says. The PID is only
    // consulted when nobody holds flock, as with tools that just write the file.
    bool live = lockFileHeld(out.lockFile);
    if (!live && out.holderPid > 0) {
        // A PID means something only on the machine that wrote it. If our own host name cannot be
        // read it is empty, so a lock that names a host is then treated as foreign and respected.
        const std::string host = lockHost(contents);
        if (!host.empty() && host != hostName())
            live = true;  // another machine's process: we cannot tell, so it holds
        else if (out.holderPid != static_cast<long>(::getpid()))
            live = processAlive(out.holderPid);
        // Our own PID without our flock is a leftover from an earlier life
        // of this PID, not a port we hold.
    }
    if (!live && out.holderPid <= 0) {
        // No PID yet may be a lock being written this very moment.
        struct stat st {};
        // A file changed less than three seconds ago counts as live: 2 seconds old is respected, 3
        // is stale. The absolute value treats a time slightly ahead of our clock the same way.
        if (::stat(out.lockFile.c_str(), &st) == 0 && std::abs(::time(nullptr) - st.st_mtime) < 3)
            live = true;
    }
    if (live)
        return fail(out, OpenFault::HeldByOther, EBUSY,
                    out.device + " is in use by " + describeHolder(out.holderPid) + " (lock file " + out.lockFile +
                        ").");

    // ENOENT means somebody else removed the file in the meantime, which is just as good.
    if (::unlink(out.lockFile.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        const std::string who = out.holderPid > 0 ? "process " + std::to_string(out.holderPid) + ", which has ended,"
                                                  : "a program that has ended";
        // In the shared, sticky lock folder only the owner of a file (or an
        // administrator) may remove it.
        const std::string why = e == EACCES || e == EPERM
                                    ? " but belongs to another user, so it cannot be removed here ("
                                    : " but cannot be removed (";
        return fail(out, OpenFault::StaleLockNotRemovable, e,
                    "The lock file " + out.lockFile + " was left by " + who + why + SystemErrorText(e) +
                        "). An administrator can remove it: sudo rm " + out.lockFile);
    }
    return out;
}

// These two errors mean that the terminal has no such control, as a pseudo-terminal has no modem
// lines. Callers carry on after them and treat other errors as failures.
bool supportedOrAbsent(int e)
{
    return e == ENOTTY || e == EINVAL;
}

// gr_mem ends with a null pointer. Users who have the group as their primary one are usually not
// in it, so PermissionFactsFor checks that separately.
bool groupHasMember(const group &g, const std::string &user)
{
    for (char **m = g.gr_mem; m && *m; ++m)
        if (user == *m)
            return true;
    return false;
}

}  // namespace

long LockFilePid(const std::string &contents)
{
    // The old binary form is a native int. It is told apart first: its low
    // byte may well be a digit or a space, which would otherwise read as the
    // start of an ASCII PID (and a dead holder's lock as no PID at all).
    bool text = true;
    for (const char ch : contents)
        text = text && ((ch >= ' ' && ch <= '~') || ch == '\n');
    // On a little-endian machine PID 12345 is stored as 39 30 00 00, the characters "90" and two
    // zero bytes; the zeros make it non-text, so it is copied as a number. "123\n" is also four
    // bytes long but all text, and goes on to the ASCII reading.
    if (contents.size() == 4 && !text) {
        std::int32_t pid = 0;
        std::memcpy(&pid, contents.data(), 4);
        return pid > 0 ? pid : 0;
    }
    // The ten-character form pads the PID on the left with blanks.
    std::size_t i = 0;
    while (i < contents.size() && contents[i] == ' ')
        ++i;
    if (i < contents.size() && contents[i] >= '0' && contents[i] <= '9') {
        long pid = 0;
        while (i < contents.size() && contents[i] >= '0' && contents[i] <= '9') {
            pid = pid * 10 + (contents[i] - '0');
            // Tested after each digit, so a long run of digits is given up early and counts as no
            // PID.
            if (pid > INT_MAX)
                return 0;
            ++i;
        }
        // The digits must end the line or be followed by a blank: "1234\n" gives 1234, while
        // "12ab" gives 0.
        if (i == contents.size() || contents[i] == '\n' || contents[i] == ' ')
            return pid;
    }
    return 0;
}

namespace {

// As a listing shows it: "crw-rw----".
std::string modeText(unsigned mode)
{
    // The type letter is fixed, because OpenExclusive has refused everything but character devices
    // before permissions are explained.
    std::string text = "c";
    const char letters[] = {'r', 'w', 'x'};
    // Bit 8 is the owner's read bit and gives index 0, bit 7 index 1, bit 6 index 2, and then the
    // letters repeat for group and others. Higher bits such as setuid are not shown.
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

}  // namespace

// Picks the remedy by the first case that fits: the user owns the device, the group may use it, or
// neither. The order matters, since the system applies only the owner bits to the owner, even when
// the group bits would allow more.
std::string PermissionDeniedReason(const PermissionFacts &f)
{
    // Joining a group helps only when the group may read and write the
    // device; and only dialout is a group an operator should be put in for
    // a serial line (tty, for one, would let them write to every terminal).
    const std::string user = f.user.empty() ? std::string("This user") : f.user;
    // With no known user name the command shows $USER, which the operator's shell fills in.
    const std::string named = f.user.empty() ? std::string("$USER") : f.user;
    const std::string owner = f.owner.empty() ? std::string("an unknown owner") : f.owner;
    const std::string group = f.group.empty() ? std::string("an unknown group") : f.group;
    const std::string facts = f.device + " belongs to " + owner + ", group " + group + ", mode " + modeText(f.mode) +
                              ". ";
    const std::string noun = DeviceRoleText(f.role);
    // The rule gives every adapter of the usual chips to dialout, so it
    // serves a card reader on one as well as the encoder.
    const std::string udevRule =
        "An administrator can install the udev rule shipped in /usr/share/doc/carddesk/60-carddesk-encoder.rules, "
        "which gives the desk's USB serial adapters to the group dialout (mode 0660), and plug " +
        noun + " in again; or ask an administrator for access to " + f.device + ".";
    // Both bits are needed because the device is opened for reading and writing. Mode 0620 gives
    // 020 here, so membership in that group would not help.
    const bool groupMayUse = (f.mode & 060) == 060;
    if (!f.user.empty() && f.owner == f.user) {
        if ((f.mode & 0600) != 0600)
            return facts + "It is this user's own device, but its mode keeps even its owner out: chmod u+rw " +
                   f.device;
        return facts + user + " owns it and still may not use it. Ask an administrator to check the device.";
    }
    // A device of group root is left to the last message, so nobody is told to join root.
    if (groupMayUse && !f.group.empty() && f.group != "root") {
        // Listed but not active means that the account has the group while this process started
        // without it; groups are handed out at login.
        if (f.listed && !f.active)
            return facts + user + " was added to the group " + f.group + " that may use " + f.device +
                   " after this session began. Log out and log in again.";
        if (f.active)
            return facts + user + " is in the group " + f.group + " but still may not use " + f.device +
                   ". Ask an administrator to check the device's permissions.";
        if (f.group == "dialout")
            return facts + user + " may not use " + f.device +
                   ": only members of the group dialout may. An administrator adds the user with: sudo adduser " +
                   named + " dialout — then log out and log in again.";
        return facts + "Only members of the group " + f.group + " may use it, which is no group for serial lines. " +
               udevRule;
    }
    return facts + "Only " + (f.owner.empty() ? std::string("its owner") : f.owner) +
           " may use it, so joining a group cannot help. " + udevRule;
}

DeviceHolder HolderOf(const std::string &path)
{
    DeviceHolder h;
    char resolved[PATH_MAX];
    // A name that leads nowhere has no holder, so the empty result is returned.
    if (!::realpath(path.c_str(), resolved))
        return h;
    const std::string device = resolved;
    const std::string lockFile = SerialLockFilePath(device);
    if (!lockFile.empty()) {
        int error = 0;
        const std::string contents = ReadSmallFile(lockFile, &error);
        const long pid = error == 0 ? LockFilePid(contents) : 0;
        // A stale lock file is passed over here but not removed; clearing it is left to
        // OpenExclusive.
        if (pid > 0 && (lockFileHeld(lockFile) || processAlive(pid))) {
            h.pid = pid;
            h.lockFile = lockFile;
        }
    }
    // Covers holders that use flock alone, and lock files without a usable PID. lockFile stays
    // empty in that case.
    if (h.pid == 0)
        h.pid = flockHolder(device);
    if (h.pid > 0)
        h.text = describeHolder(h.pid);
    return h;
}

PermissionFacts PermissionFactsFor(const std::string &device, DeviceRole role)
{
    PermissionFacts f;
    f.device = device;
    f.role = role;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *pwr = nullptr;
    // The effective user is looked up because that is whom the system checks on open. A missing
    // entry also returns 0, with pwr left null, hence both tests.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &pwr) == 0 && pwr)
        f.user = pw.pw_name;
    const gid_t primary = pwr ? pw.pw_gid : static_cast<gid_t>(-1);

    struct stat st {};
    // Without a stat the defaults stay: owner root, mode 0660 and an empty group, which
    // PermissionDeniedReason words as a device only its owner may use.
    if (::stat(device.c_str(), &st) != 0)
        return f;
    f.mode = st.st_mode & 07777;
    // The number stands in when no account name can be found, so the message still names an owner;
    // the group below is handled alike.
    f.owner = std::to_string(st.st_uid);
    passwd opw{};
    passwd *opwr = nullptr;
    std::vector<char> obuf(16384);
    if (::getpwuid_r(st.st_uid, &opw, obuf.data(), obuf.size(), &opwr) == 0 && opwr)
        f.owner = opw.pw_name;
    f.group = std::to_string(st.st_gid);
    std::vector<char> gbuf(65536);
    group g{};
    group *gr = nullptr;
    if (::getgrgid_r(st.st_gid, &g, gbuf.data(), gbuf.size(), &gr) == 0 && gr) {
        f.group = g.gr_name;
        // A primary group counts as listed too, although the member list does not name the user.
        f.listed = groupHasMember(g, f.user) || primary == st.st_gid;
    }
    // Asked separately because getgroups need not include the effective group.
    if (::getegid() == st.st_gid) {
        f.active = true;
    } else {
        const int n = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
        // If the count changed between the two calls the list is not used and active stays false.
        if (n > 0 && ::getgroups(n, groups.data()) == n)
            for (const gid_t gid : groups)
                f.active = f.active || gid == st.st_gid;
    }
    return f;
}

bool MakeLineRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    // Input must arrive byte for byte: no CR/LF translation, no stripped eighth bit, no marks for
    // breaks or parity errors, and no XON/XOFF bytes swallowed as flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | IMAXBEL | IUCLC);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | XCASE);
    // The old size, parity, stop and flow control bits are cleared first, so that nothing of the
    // previous user's framing is left when 8N1 is set on the next line.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With the descriptor non-blocking, VMIN 1 makes an empty queue read as
    // EAGAIN, so that a read of 0 bytes means the device hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    // TCSANOW applies the settings at once, without waiting for output still queued.
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    // tcsetattr succeeds when any part was taken; make sure all of it was.
    termios now{};
    if (::tcgetattr(fd, &now) != 0)
        return false;
    const tcflag_t inMask = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR;
    const tcflag_t lMask = ECHO | ICANON | ISIG | IEXTEN;
    const tcflag_t cMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    if ((now.c_iflag & inMask) != 0 || (now.c_oflag & OPOST) != 0 || (now.c_lflag & lMask) != 0 ||
        (now.c_cflag & cMask) != (CS8 | CLOCAL | CREAD)) {
        // The calls before this one succeeded and left no meaningful errno, yet OpenExclusive
        // reports errno when this function returns false.
        errno = EINVAL;
        return false;
    }
    // Raises RTS without touching the other modem lines. A terminal that has none, such as a pty,
    // is still accepted.
    int rts = TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &rts) != 0 && !supportedOrAbsent(errno))
        return false;
    return true;
}

// Folds related causes into one number per fault: Absent gives ENOENT even if the open said ENXIO,
// and a stale lock gives EBUSY even if the removal failed with EACCES.
int ErrnoForFault(const OpenOutcome &o)
{
    switch (o.fault) {
    case OpenFault::None:
        return 0;
    case OpenFault::Absent:
        return ENOENT;
    case OpenFault::PermissionDenied:
        return EACCES;
    case OpenFault::HeldByOther:
        return EBUSY;
    case OpenFault::StaleLockNotRemovable:
        return EBUSY;
    case OpenFault::NotATerminal:
        return ENOTTY;
    case OpenFault::Other:
        break;
    }
    // EIO makes sure that a failure without a number of its own is not reported as 0, which would
    // read as success.
    return o.error != 0 ? o.error : EIO;
}

std::string DeviceRoleText(DeviceRole role)
{
    switch (role) {
    case DeviceRole::Encoder:
        return "the encoder";
    case DeviceRole::CardReader:
        return "the card reader";
    case DeviceRole::Port:
        break;
    }
    return "the device";
}

// The lock file comes before the open, so a port that another program has locked is not touched at
// all. From tryLock on, an early return also destroys the local QLockFile and so releases the lock
// file again.
OpenOutcome OpenExclusive(const std::string &path, DeviceRole role)
{
    const std::string unplugged = DeviceRoleText(role) + " is unplugged";
    OpenOutcome out;
    out.device = path;
    if (path.empty())
        return fail(out, OpenFault::Absent, ENOENT, "No device is set for this port.");

    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        const int e = errno;
        // ENOTDIR means that a part of the path is a file where a folder was expected, so the
        // device cannot exist there either.
        if (e == ENOENT || e == ENOTDIR)
            return fail(out, OpenFault::Absent, e,
                        path + " is not there: " + unplugged + " or this computer has no such device.");
        if (e == EACCES)
            return fail(out, OpenFault::PermissionDenied, e,
                        "This user may not look up " + path + " (" + SystemErrorText(e) + ").");
        return fail(out, OpenFault::Other, e, path + " cannot be found: " + SystemErrorText(e) + ".");
    }
    // From here on the real path is used, so that two links to one device lead to the same lock
    // file.
    out.device = resolved;

    struct stat st {};
    if (::stat(out.device.c_str(), &st) != 0) {
        const int e = errno;
        return fail(out, OpenFault::Absent, e, out.device + " is not there: " + unplugged + ".");
    }
    // Checked before any lock is taken or the file opened. Not every character device is a
    // terminal, which is why isatty is asked again after the open.
    if (!S_ISCHR(st.st_mode))
        return fail(out, OpenFault::NotATerminal, ENOTTY,
                    out.device + " is not a serial device (it is " + fileKind(st.st_mode) + ").");

    out.lockFile = SerialLockFilePath(out.device);
    if (out.lockFile.empty())
        return fail(out, OpenFault::Other, EACCES,
                    "No lock folder can be written (/var/lock, /run/lock, /tmp), so " + out.device +
                        " cannot be taken safely.");

    out = checkExistingLock(std::move(out));
    if (!out.ok())
        return out;

    auto lock = std::make_unique<QLockFile>(QString::fromLocal8Bit(out.lockFile.c_str()));
    // A port is held for hours; age says nothing about whether its holder lives.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            // Someone took the lock after checkExistingLock had looked, so the PID is read afresh
            // from the new file.
            int error = 0;
            out.holderPid = LockFilePid(ReadSmallFile(out.lockFile, &error));
            return fail(out, OpenFault::HeldByOther, EBUSY,
                        out.device + " is in use by " + describeHolder(out.holderPid) + " (lock file " + out.lockFile +
                            ").");
        }
        return fail(out, OpenFault::Other, EACCES,
                    "The lock file " + out.lockFile + " cannot be created, so " + out.device +
                        " cannot be taken safely. Ask an administrator to check the lock folder.");
    }

    // O_NOCTTY keeps the line from becoming our controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for carrier. A signal may interrupt the call, hence the retry.
    do {
        out.fd = ::open(out.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (out.fd < 0 && errno == EINTR);
    if (out.fd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM)
            return fail(out, OpenFault::PermissionDenied, e,
                        PermissionDeniedReason(PermissionFactsFor(out.device, role)));
        if (e == ENOENT || e == ENXIO || e == ENODEV)
            return fail(out, OpenFault::Absent, e, out.device + " is not there: " + unplugged + ".");
        // This is how an opener without privileges meets a TIOCEXCL set by another program.
        if (e == EBUSY)
            return fail(out, OpenFault::HeldByOther, e,
                        out.device + " is in use by another program, which holds it exclusively.");
        return fail(out, OpenFault::Other, e, out.device + " cannot be opened: " + SystemErrorText(e) + ".");
    }
    termios probe{};
    // /dev/null, for one, passes the character device test and is refused here, before any setting
    // is changed.
    if (!::isatty(out.fd) || ::tcgetattr(out.fd, &probe) != 0)
        return fail(out, OpenFault::NotATerminal, ENOTTY, out.device + " is not a serial device (it is no terminal).");
    // Finds programs that lock the device itself and write no lock file. The kernel's list then
    // supplies the PID for the message.
    if (::flock(out.fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK) {
            out.holderPid = flockHolder(out.device);
            return fail(out, OpenFault::HeldByOther, EBUSY,
                        out.device + " is in use by " + describeHolder(out.holderPid) + ", which has it locked.");
        }
        return fail(out, OpenFault::Other, e, out.device + " cannot be locked: " + SystemErrorText(e) + ".");
    }
    if (::ioctl(out.fd, TIOCEXCL) != 0 && !supportedOrAbsent(errno)) {
        const int e = errno;
        return fail(out, OpenFault::Other, e, out.device + " cannot be held exclusively: " + SystemErrorText(e) + ".");
    }
    if (!MakeLineRaw(out.fd)) {
        // Saved before TIOCNXCL, which may overwrite it. The exclusive mark belongs to the
        // terminal and not to this descriptor, so it is taken off explicitly in case the terminal
        // stays open elsewhere.
        const int e = errno;
        ::ioctl(out.fd, TIOCNXCL);
        return fail(out, OpenFault::Other, e, out.device + " refuses the line settings: " + SystemErrorText(e) + ".");
    }

    std::lock_guard<std::mutex> guard(g_locksMutex);
    // Without this move the lock would be destroyed on return and its file removed while the port
    // is still open.
    g_locks[out.fd] = std::move(lock);
    return out;
}

// Lets go in the reverse order of opening: the device first, the lock file last, so whoever gets
// the lock file next finds the flock and the exclusive mark already gone.
void CloseExclusive(int fd, const std::string &lockFile)
{
    // Lets a caller close on an error path and still report the error that led there.
    const int saved = errno;
    std::unique_ptr<QLockFile> lock;
    {
        // Under the mutex so that a new open cannot get this descriptor
        // number before its entry is gone.
        std::lock_guard<std::mutex> guard(g_locksMutex);
        if (fd >= 0) {
            const auto it = g_locks.find(fd);
            if (it != g_locks.end()) {
                // Moved out before the erase, so that the lock file outlives the closing of the
                // device and is released outside the mutex.
                lock = std::move(it->second);
                g_locks.erase(it);
            }
            ::ioctl(fd, TIOCNXCL);
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
    if (lock) {
        lock->unlock();
    } else if (!lockFile.empty()) {
        // For a descriptor that is not in the table. The file is removed only if it carries our
        // PID and nobody holds flock on it, so another open port's lock stays in place.
        int error = 0;
        if (LockFilePid(ReadSmallFile(lockFile, &error)) == static_cast<long>(::getpid()) && !lockFileHeld(lockFile))
            ::unlink(lockFile.c_str());
    }
    errno = saved;
}

}  // namespace carddesk::serial
