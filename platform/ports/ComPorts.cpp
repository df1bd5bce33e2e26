/*
 * Turns a port number from 1 to 9 into a device path by trying an environment variable, the user's
 * map, the desk's map and a built-in line, in that order. ResolveComPort drives the search;
 * ReadPortMapEntry reads one map file and tells "no entry", which lets the search go on, from
 * "unusable entry", which ends it with a reason. The PortResolution it fills is what ComPortOrigin
 * later puts into words for the operator. Nothing is cached here, so a changed variable or map
 * counts from the next call.
 */
#include "platform/ports/ComPorts.h"

#include "platform/profile/PrivateProfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

std::string envOrEmpty(const char *name)
{
    // An unset variable gives a null pointer, which std::string must not be built from. Unset and
    // set-but-empty look the same to callers, so CARDDESK_COM1= falls through to the maps.
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::string ComPortKey(int portNumber)
{
    return "COM" + std::to_string(portNumber);
}

std::string ComPortLabel(int portNumber, const std::string &device)
{
    return ComPortKey(portNumber) + " (" + device + ")";
}

std::string UserPortMapPath()
{
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and
    // is ignored, as other desktop programs do.
    std::string base = envOrEmpty("XDG_CONFIG_HOME");
    // The emptiness test has to come first, as front() on an empty string is undefined.
    if (base.empty() || base.front() != '/') {
        const std::string home = envOrEmpty("HOME");
        // With no folder to build on, the empty path is returned, and ReadPortMapEntry takes that
        // as a map without an entry.
        if (home.empty())
            return {};
        base = home + "/.config";
    }
    return base + "/carddesk/ports.ini";
}

std::string SystemPortMapPath()
{
    std::string dir = envOrEmpty("CARDDESK_SYSCONFDIR");
    if (dir.empty())
        dir = "/etc";
    return dir + "/carddesk/ports.ini";
}

namespace {

std::string misSetText(int portNumber, const std::string &where, const std::string &why)
{
    return ComPortKey(portNumber) + " is mis-set in " + where + ": " + why;
}

// Why a value cannot name a device, or nothing when it can. Relative names
// would be taken from whatever folder the program happens to run in.
std::string unusableValue(const std::string &key, const std::string &value)
{
    // The value must not be empty, since front() is read at once; both callers rule that out
    // first. A bare "ttyUSB0" gets the hint about /dev, while "dev/ttyUSB0" has a slash and gets
    // the reason alone.
    if (value.front() == '/')
        return {};
    std::string why = key + "=" + value + " is not a whole device path";
    if (value.find('/') == std::string::npos)
        why += " (write it as /dev/" + value + ", or better the adapter's /dev/serial/by-id name)";
    return why;
}

// Dereferences shadowedDevice, so it must be set before the call. The text starts in lower case to
// serve as a note; ComPortOrigin raises the first letter when it stands as a sentence.
std::string shadowText(int portNumber, const PortResolution &r)
{
    const std::string key = ComPortKey(portNumber);
    return "this user's own entry " + key + "=" + r.device + " (in " + r.origin + ") overrides the desk's " + key +
           "=" + *r.shadowedDevice + " (in " + r.shadowedOrigin + "); carddesk-ports --clear " + key +
           " removes this user's entry, and the desk's is used again.";
}

}  // namespace

std::string ComPortOrigin(int portNumber, const PortResolution &r)
{
    if (portNumber < kFirstComPort || portNumber > kLastComPort)
        return {};
    const std::string key = ComPortKey(portNumber);
    switch (r.source) {
    case PortSource::Environment:
        return key + " is set by the variable " + r.origin + ".";
    case PortSource::UserMap:
        if (r.shadowedDevice) {
            std::string text = shadowText(portNumber, r);
            text.front() = 'T';
            return text;
        }
        return key + "=" + r.device + " is this user's own entry, in " + r.origin + ".";
    case PortSource::SystemMap:
        return key + "=" + r.device + " is the desk's entry, in " + r.origin + ".";
    case PortSource::Default:
        break;
    }
    return "No port map names " + key + ", so its built-in line " + r.device + " is used; carddesk-ports --set " + key +
           " DEVICE maps it.";
}

PortMapEntry ReadPortMapEntry(const std::string &file, int portNumber)
{
    PortMapEntry entry;
    if (file.empty())
        return entry;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // A missing file, or a missing folder on the way to it, is an ordinary "no entry". Other
        // failures, such as a denied folder, must be reported, or the search would silently move
        // on to a different device.
        if (errno != ENOENT && errno != ENOTDIR)
            entry.misSet = misSetText(portNumber, file,
                                      std::string("the file cannot be read (") + std::strerror(errno) + ")");
        return entry;
    }
    // The profile never opens anything but a regular file in a way that
    // could wait, and says why it read nothing.
    const PrivateProfile map(file);
    if (!map.loadError().empty()) {
        entry.misSet = misSetText(portNumber, file, "the file cannot be read (" + map.loadError() + ")");
        return entry;
    }
    const std::string key = ComPortKey(portNumber);
    // Room for any path the system accepts.
    std::string value = map.get(kPortMapSection, key, "", 4097);
    if (value.empty())
        return entry;
    if (std::string why = unusableValue(key, value); !why.empty()) {
        entry.misSet = misSetText(portNumber, file, why);
        return entry;
    }
    entry.device = std::move(value);
    return entry;
}

PortResolution ResolveComPort(int portNumber)
{
    PortResolution r;
    if (portNumber < kFirstComPort || portNumber > kLastComPort)
        return r;
    const std::string key = ComPortKey(portNumber);
    const std::string var = "CARDDESK_" + key;
    if (std::string mapped = envOrEmpty(var.c_str()); !mapped.empty()) {
        r.source = PortSource::Environment;
        r.origin = var;
        if (std::string why = unusableValue(key, mapped); !why.empty()) {
            r.misSet = r.notes = misSetText(portNumber, var, why);
            return r;
        }
        r.device = std::move(mapped);
        return r;
    }
    const std::pair<std::string, PortSource> maps[] = {{UserPortMapPath(), PortSource::UserMap},
                                                       {SystemPortMapPath(), PortSource::SystemMap}};
    for (const auto &[file, source] : maps) {
        PortMapEntry entry = ReadPortMapEntry(file, portNumber);
        // Neither device nor reason means this map is silent about the port, so the next one is
        // asked.
        if (!entry.device && entry.misSet.empty())
            continue;
        r.source = source;
        r.origin = file;
        if (!entry.device) {
            // Moves the reason into notes, then copies it from there into misSet, so both hold the
            // same text.
            r.misSet = r.notes = std::move(entry.misSet);
            return r;
        }
        r.device = std::move(*entry.device);
        if (source == PortSource::UserMap) {
            const std::string desk = SystemPortMapPath();
            PortMapEntry deskEntry = ReadPortMapEntry(desk, portNumber);
            // An equal desk entry hides nothing and leaves no note. A mis-set desk entry has no
            // device and is passed over too, because the user's own entry already answers.
            if (deskEntry.device && *deskEntry.device != r.device) {
                r.shadowedDevice = std::move(deskEntry.device);
                r.shadowedOrigin = desk;
                // Comes last because shadowText reads the device, origin and both shadowed fields
                // filled in above.
                r.notes = shadowText(portNumber, r);
            }
        }
        return r;
    }
    // Serial lines count from 0 and port names from 1, so COM1 becomes /dev/ttyS0 and COM9
    // /dev/ttyS8. The origin stays empty.
    r.device = "/dev/ttyS" + std::to_string(portNumber - 1);
    r.source = PortSource::Default;
    return r;
}

std::string ComPortDevicePath(int portNumber)
{
    return ResolveComPort(portNumber).device;
}

std::optional<int> ParseComPortName(std::string_view name)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!name.empty() && isBlank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && isBlank(name.back()))
        name.remove_suffix(1);
    // The exact length keeps the indexing below in range and turns away "COM10", which would
    // otherwise pass as COM1. " com3 " is trimmed to "com3" and gives 3.
    if (name.size() != 4)
        return std::nullopt;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M')
        return std::nullopt;
    if (name[3] < '1' || name[3] > '9')
        return std::nullopt;
    return name[3] - '0';
}

}  // namespace carddesk
