// Finch's tolerant hex parser on any text:
// - the count never exceeds half the text, the array holds exactly the bytes
//   counted (one zero byte when none), and they are the pairs a second,
//   independent reading finds, less the last one after an early stop;
// - a whole frame text always gives the seven frame bytes;
// - only a box of exactly ten hex digits counts as a whole card number.
#include "finch/logic/HexText.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::uint8_t> bytes{0xEE, 0xEE, 0xEE};
    const int n = finch::strHexToByteArray(text, bytes);
    check(n >= 0 && static_cast<std::size_t>(n) <= text.size() / 2);
    check(bytes.size() == static_cast<std::size_t>(n > 0 ? n : 1));
    if (n == 0)
        check(bytes[0] == 0);

    // Independent reading: blanks skipped before either digit.
    std::vector<std::uint8_t> stored;
    bool early = false;
    std::size_t p = 0;
    auto next = [&](int &value) {
        while (p < text.size() && text[p] == ' ')
            ++p;
        if (p >= text.size())
            return false;
        const auto d = carddesk::HexDigitValue(text[p++]);
        value = d > 15 ? -1 : d;
        return true;
    };
    while (p < text.size()) {
        int high = 0, low = 0;
        if (!next(high) || !next(low) || high < 0 || low < 0) {
            early = true;
            break;
        }
        stored.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    std::size_t expected = stored.size();
    if (early && expected >= 2)
        expected -= 1;
    check(static_cast<std::size_t>(n) == expected);
    for (int i = 0; i < n; ++i)
        check(bytes[static_cast<std::size_t>(i)] == stored[static_cast<std::size_t>(i)]);

    const bool whole = finch::IsWholeCardNumber(text);
    bool tenHex = text.size() == 10;
    for (char c : text)
        tenHex = tenHex && carddesk::HexDigitValue(c) < 16;
    check(whole == tenHex);
    if (whole) {
        std::vector<std::uint8_t> frame;
        check(finch::strHexToByteArray(carddesk::MakeFrameText(text), frame) == 7);
        check(frame[0] == 0x66 && frame[1] == 0x99);
        for (std::size_t i = 0; i < 5; ++i)
            check(frame[2 + i] == carddesk::HexDigitValue(text[2 * i]) * 16 + carddesk::HexDigitValue(text[2 * i + 1]));
    }
    return 0;
}
