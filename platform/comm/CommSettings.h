#pragma once
// The line-settings text of the comm control, "9600,n,8,1": baud rate,
// parity letter, data bits and stop bits, comma-separated. Kept apart from
// the control so it can be tested and fuzzed without a port.

#include <QString>
#include <optional>

namespace carddesk {

struct CommLineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    int baudRate = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const CommLineSettings &, const CommLineSettings &) = default;
};

// Accepts the rates an operator finds on a desk serial line (110 to 921600),
// parity n e o m s in either case, data bits 4 to 8 and stop bits 1, 1.5 or
// 2; blanks around a field are allowed. Anything else gives nothing.
std::optional<CommLineSettings> ParseCommSettings(const QString &text);

// The canonical text: "9600,n,8,1", "1200,e,7,1.5".
QString FormatCommSettings(const CommLineSettings &settings);

}  // namespace carddesk
