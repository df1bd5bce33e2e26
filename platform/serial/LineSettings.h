#pragma once
// Line settings as the desk writes them: "baud=9600 parity=N data=8 stop=1".
// A small value type that reads itself from that text, writes itself back and
// applies itself to a terminal's attributes.

#include <optional>
#include <string>
#include <string_view>

struct termios;

namespace carddesk {

struct LineSettings {
    int baud = 9600;
    char parity = 'N';  // N, E, O, M or S
    int dataBits = 8;   // 5 to 8
    int stopBits = 1;   // 1 or 2

    // Keys in any order and any case, separated by blanks; a key not given
    // keeps its default. Nothing for an unknown key, a malformed value, a
    // parity letter other than NEOMS, data bits outside 5-8, stop bits other
    // than 1 or 2, or a baud rate the terminal layer has no speed for.
    static std::optional<LineSettings> parse(std::string_view text);

    // "baud=%d parity=%c data=%d stop=%d".
    std::string text() const;

    // Raw, binary, receiver on, modem lines ignored (CLOCAL), a read
    // satisfied by one byte (VMIN = 1, VTIME = 0: with a non-blocking handle
    // an empty queue then reads as EAGAIN and only a hang-up reads as 0),
    // then speed, parity, size and stop
    // bits. A serial line of the desk is never a cooked terminal: the line
    // discipline must not turn 0x0A into 0x0D 0x0A inside a frame. False,
    // with errno EINVAL, when the settings cannot be expressed.
    bool applyTo(termios &attrs) const;

    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

}  // namespace carddesk
