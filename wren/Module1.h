#pragma once
// Wren's one shared routine: a two-character group of the card text to the
// byte it stands for. It never fails: whatever the operator left in the box
// still yields a byte, so Write always has seven to send.

#include <string_view>

namespace carddesk::wren {

// "7F" gives 127, "ab" 171. A lone character is the low digit ("5" is 05);
// characters after the second are ignored; a character that is no hex digit,
// or a missing one, counts as 0 ("G5" gives 5, "5G" 80, "" 0).
int HexPairValue(std::string_view pair);

}  // namespace carddesk::wren
