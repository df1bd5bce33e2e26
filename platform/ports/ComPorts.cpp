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
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void addNote(std::string *notes, const std::string &text)
{
    if (!notes)
        return;
    if (!notes->empty())
        notes->append("\n");
    notes->append(text);
}

}  // namespace

std::string ComPortKey(int portNumber)
{
    return "COM" + std::to_string(portNumber);
}

std::string UserPortMapPath()
{
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and
    // is ignored, as other desktop programs do.
    std::string base = envOrEmpty("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/') {
        const std::string home = envOrEmpty("HOME");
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

std::optional<std::string> ReadPortMapEntry(const std::string &file, int portNumber, std::string *note)
{
    if (file.empty())
        return std::nullopt;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            addNote(note, file + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // A FIFO or a device under the map's name would block or feed us
    // endless bytes; only a regular file (or a link to one) is read.
    if (!S_ISREG(st.st_mode)) {
        addNote(note, file + ": not a regular file; ignored");
        return std::nullopt;
    }
    if (::access(file.c_str(), R_OK) != 0) {
        addNote(note, file + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const std::string key = ComPortKey(portNumber);
    // Room for any path the system accepts.
    const std::string value = PrivateProfile(file).get(kPortMapSection, key, "", 4097);
    if (value.empty())
        return std::nullopt;
    if (value.front() != '/') {
        addNote(note, file + ": " + key + "=" + value + " is not an absolute device path; ignored");
        return std::nullopt;
    }
    return value;
}

PortResolution ResolveComPort(int portNumber)
{
    PortResolution r;
    if (portNumber < kFirstComPort || portNumber > kLastComPort)
        return r;
    const std::string var = "CARDDESK_" + ComPortKey(portNumber);
    if (std::string mapped = envOrEmpty(var.c_str()); !mapped.empty()) {
        r.device = std::move(mapped);
        r.source = PortSource::Environment;
        r.origin = var;
        return r;
    }
    const std::pair<std::string, PortSource> maps[] = {{UserPortMapPath(), PortSource::UserMap},
                                                       {SystemPortMapPath(), PortSource::SystemMap}};
    for (const auto &[file, source] : maps) {
        if (auto device = ReadPortMapEntry(file, portNumber, &r.notes)) {
            r.device = std::move(*device);
            r.source = source;
            r.origin = file;
            return r;
        }
    }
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
