// HexPairValue takes whatever the operator left in the box: it must give
// 0-255 for any text, agree with a digit-by-digit reading of its first two
// characters, and read a lone character as the low digit.
#include "common/CardCodec.h"
#include "fuzz/FuzzCheck.h"
#include "wren/Module1.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const int v = carddesk::wren::HexPairValue(text);
    check(v >= 0 && v <= 255);
    auto digit = [](char c) {
        const auto d = carddesk::HexDigitValue(c);
        return d > 15 ? 0 : int{d};
    };
    int expected = 0;
    if (text.size() == 1)
        expected = digit(text[0]);
    else if (text.size() >= 2)
        expected = digit(text[0]) * 16 + digit(text[1]);
    check(v == expected);
    return 0;
}
