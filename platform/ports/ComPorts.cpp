#include "ComPorts.h"

#include <cstdlib>

namespace carddesk {

std::string ComPortDevicePath(int portNumber)
{
    if (portNumber < kFirstComPort || portNumber > kLastComPort)
        return {};
    const std::string var = "CARDDESK_COM" + std::to_string(portNumber);
    if (const char *mapped = std::getenv(var.c_str()); mapped && *mapped)
        return mapped;
    return "/dev/ttyS" + std::to_string(portNumber - 1);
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
