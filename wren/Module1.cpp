/*
 * Turns up to two hex characters into a value from 0 to 255, counting what is no digit as 0.
 */
#include "wren/Module1.h"

#include "common/CardCodec.h"

namespace carddesk::wren {

static int DigitOrZero(char c)
{
    const int v = HexDigitValue(c);
    return v < 16 ? v : 0;
}

int HexPairValue(std::string_view pair)
{
    if (pair.empty())
        return 0;
    if (pair.size() == 1)
        return DigitOrZero(pair[0]);
    return DigitOrZero(pair[0]) * 16 + DigitOrZero(pair[1]);
}

}  // namespace carddesk::wren
