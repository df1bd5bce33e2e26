/*
 * Turns a text such as "baud=9600 parity=N data=8 stop=1" into checked settings, back into text,
 * and into the termios flags of a raw line. Parsing and applying look the rate up in the same
 * table, so a rate missing there is refused by both. Applying checks the values again and does not
 * rely on their having been parsed. It changes only the termios handed to it and makes no call on
 * a device.
 */
#include "platform/serial/LineSettings.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>

namespace carddesk {

namespace {

// ASCII only, so the result does not depend on the locale and bytes above 127 pass unchanged.
char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

std::optional<int> parseNumber(std::string_view v)
{
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Leading zeros count towards the nine.
    if (v.empty() || v.size() > 9)
        return std::nullopt;
    int n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

struct Speed {
    int baud;
    speed_t code;
};

// The B constants are codes that need not equal the rate, hence the pairs. A row added here makes
// the rate valid for both parse and applyTo.
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},         {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

std::optional<speed_t> speedFor(int baud)
{
    for (const auto &s : kSpeeds)
        if (s.baud == baud)
            return s.code;
    return std::nullopt;
}

}  // namespace

// Items left out keep their defaults, so an empty text gives the default settings. A repeated key
// takes its last value, and one bad item refuses the whole text.
std::optional<LineSettings> LineSettings::parse(std::string_view text)
{
    LineSettings s;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        // Blanks at the end stop here; otherwise they would give an empty item, which has no
        // equals sign and would be refused.
        if (i == text.size())
            break;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        const std::string_view item = text.substr(i, end - i);
        i = end;
        // Blanks around the equals sign are not allowed: "baud = 9600" splits into three items,
        // and the first has no equals sign.
        const auto eq = item.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        if (equalsNoCase(key, "baud")) {
            const auto n = parseNumber(value);
            if (!n || !speedFor(*n))
                return std::nullopt;
            s.baud = *n;
        } else if (equalsNoCase(key, "parity")) {
            if (value.size() != 1)
                return std::nullopt;
            // Stored in upper case, since applyTo compares with capitals only.
            const char p = upper(value[0]);
            if (p != 'N' && p != 'E' && p != 'O' && p != 'M' && p != 'S')
                return std::nullopt;
            s.parity = p;
        } else if (equalsNoCase(key, "data")) {
            const auto n = parseNumber(value);
            if (!n || *n < 5 || *n > 8)
                return std::nullopt;
            s.dataBits = *n;
        } else if (equalsNoCase(key, "stop")) {
            const auto n = parseNumber(value);
            // "1.5" is refused too, because parseNumber takes digits only.
            if (!n || (*n != 1 && *n != 2))
                return std::nullopt;
            s.stopBits = *n;
        } else {
            return std::nullopt;
        }
    }
    return s;
}

std::string LineSettings::text() const
{
    // The fixed words take 25 characters, three ints at most 11 each and the parity one, so 80 is
    // never exceeded.
    char buf[80];
    std::snprintf(buf, sizeof buf, "baud=%d parity=%c data=%d stop=%d", baud, parity, dataBits, stopBits);
    return buf;
}

// On false, errno is EINVAL and attrs must not be used: a bad rate or size leaves it untouched,
// but an unknown parity is found only after flags have changed.
bool LineSettings::applyTo(termios &attrs) const
{
    const auto speed = speedFor(baud);
    if (!speed || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) {
        errno = EINVAL;
        return false;
    }
    ::cfmakeraw(&attrs);
    // The text names no flow control, so the line has none, whatever the
    // previous user of the device left (cfmakeraw keeps these).
    attrs.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    attrs.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    // CLOCAL ignores the modem control lines, so no carrier is needed; CREAD turns the receiver
    // on.
    attrs.c_cflag |= CLOCAL | CREAD;
    // A blocking read waits for at least one byte, with no time limit.
    attrs.c_cc[VMIN] = 1;
    attrs.c_cc[VTIME] = 0;
    ::cfsetispeed(&attrs, *speed);
    ::cfsetospeed(&attrs, *speed);

    // Old bits must go before new ones are set. cfmakeraw has just chosen CS8, and on Linux CS7
    // or-ed onto CS8 is still CS8.
    attrs.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // Received parity is not checked, so a byte with wrong parity arrives like any other.
    attrs.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3; 7 data bits give sizes[2], CS7.
    attrs.c_cflag |= sizes[dataBits - 5];
    switch (parity) {
    case 'N':
        break;
    case 'E':
        attrs.c_cflag |= PARENB;
        break;
    case 'O':
        attrs.c_cflag |= PARENB | PARODD;
        break;
    // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), and without PARODD it is 0
    // (space).
    case 'M':
        attrs.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 'S':
        attrs.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        errno = EINVAL;
        return false;
    }
    if (stopBits == 2)
        attrs.c_cflag |= CSTOPB;
    return true;
}

}  // namespace carddesk
