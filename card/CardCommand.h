#pragma once
// carddesk-card: one card number in every view the desk's panels, readers and
// labels use, or a number given in one view as the ten hex digits the writing
// programs take. Plain C++: the desk's High= setting is asked for through a
// callback, only when a view lacks digits and --high does not give them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace carddesk {

// The desk's leading hex digits ([Numbers] High=), as the settings hold them.
struct DeskHigh {
    std::uint64_t leading16 = 0;  // ParseLeadingHigh's value; 0 when not set
    // Why the setting cannot be used (a malformed value, an unreadable file);
    // a number that needs it is then refused rather than taken as zero.
    std::string problem;
};

struct CardCommandResult {
    int exitCode = 0;  // 0 done, 2 refused (the reason on standard error)
    std::string out;
    std::string err;
};

// args without the program's name.
CardCommandResult RunCardCommand(const std::vector<std::string> &args, const std::function<DeskHigh()> &deskHigh);

// One line per view, "VIEW<TAB>VALUE", in the table's order.
std::string CardViewLines(std::uint64_t card);
// One JSON object, {"hex":"1122334455","dez10":"0573785173",...}, in the
// table's order, and a line end.
std::string CardViewJson(std::uint64_t card);

}  // namespace carddesk
