#include "finch/logic/HexText.h"

#include <algorithm>
#include <cstddef>

namespace finch {

int TxtSendKeyFilter(int k)
{
    // Copy, backspace and paste must keep working; the punctuation run from
    // '!' to '(' has always been let through and operators may rely on it.
    if (k == 3 || k == 8 || k == 22 || (k >= 33 && k <= 40))
        return k;
    if (k >= 'a' && k <= 'f')
        return k - 'a' + 'A';
    if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'F'))
        return k;
    return 0;
}

std::int16_t ConvertHexChr(std::string_view text)
{
    if (text.empty())
        return -1;
    const std::uint8_t v = carddesk::HexDigitValue(text.front());
    return v < 16 ? static_cast<std::int16_t>(v) : std::int16_t{-1};
}

std::int16_t strHexToByteArray(std::string_view strText, std::vector<std::uint8_t> &bytByte)
{
    // The result is a 16-bit count: a text longer than such a count can
    // describe is read only as far as it can.
    const std::size_t L = std::min<std::size_t>(strText.size(), 65532);
    bytByte.assign(L / 2 + 1, 0);
    std::size_t count = 0;
    bool early = false;
    std::size_t p = 1;  // positions count from 1

    // Reads the next non-blank character; false when the text ran out.
    const auto nextDigit = [&](char &out) {
        for (;;) {
            const std::size_t at = p++;
            if (at > L)
                return false;
            const char c = strText[at - 1];
            if (c != ' ') {
                out = c;
                return true;
            }
        }
    };

    while (p <= L) {
        char high = 0;
        char low = 0;
        if (!nextDigit(high) || !nextDigit(low)) {
            early = true;
            break;
        }
        const int h = ConvertHexChr(std::string_view(&high, 1));
        const int l = ConvertHexChr(std::string_view(&low, 1));
        if (h < 0 || l < 0) {
            early = true;
            break;
        }
        bytByte[count++] = static_cast<std::uint8_t>(h * 16 + l);
    }

    std::ptrdiff_t n = static_cast<std::ptrdiff_t>(count);
    if (early)
        n -= 1;
    if (n > 0) {
        n -= 1;
        bytByte.resize(static_cast<std::size_t>(n) + 1);
    } else {
        bytByte.resize(1);
    }
    if (L == 0)
        return 0;
    return static_cast<std::int16_t>(n + 1);
}

bool IsWholeCardNumber(std::string_view text)
{
    if (text.size() != carddesk::kCardNumberHexSize)
        return false;
    for (char c : text)
        if (ConvertHexChr(std::string_view(&c, 1)) < 0)
            return false;
    return true;
}

}  // namespace finch
