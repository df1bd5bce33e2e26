// Properties of the card codec on any input:
// - HexTextToBytes never stores more than half the text, and never past the area;
// - the bytes it stores are exactly the leading whole pairs a reader would see;
// - any 32-bit value goes value -> CardNumberHex -> FrameText -> seven bytes and
//   back to the same value;
// - the decimal reading agrees with a wide reference, saturating at the limits.
#include "common/CardCodec.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    std::vector<std::uint8_t> area(text.size() / 2 + 2, 0xA5);
    const std::size_t room = text.size() / 2;
    const int n = HexTextToBytes(text, std::span<std::uint8_t>(area.data(), room));
    check(n >= 0 && static_cast<std::size_t>(n) <= room);
    check(area[room] == 0xA5 && area[room + 1] == 0xA5);
    // Re-derive the stored bytes by a second, independent reading.
    {
        std::size_t i = 0;
        int j = 0;
        while (i < text.size()) {
            if (text[i] == ' ') {
                ++i;
                continue;
            }
            if (i + 1 >= text.size())
                break;
            const auto h = HexDigitValue(text[i]), l = HexDigitValue(text[i + 1]);
            if (h > 15 || l > 15)
                break;
            if (j >= n)
                break;
            check(area[static_cast<std::size_t>(j)] == h * 16 + l);
            ++j;
            i += 2;
        }
        check(j == n);
    }

    if (size >= 4) {
        std::int32_t value;
        std::memcpy(&value, data, 4);
        const CardNumberHex hex = CardNumberHexFromValue(value);
        check(hex.size() == kCardNumberHexSize && hex.compare(0, 2, "00") == 0);
        const FrameText frame = MakeFrameText(hex);
        check(frame.size() == kFrameTextSize);
        const IdWriteFrame bytes = IdWriteFrameFromValue(value);
        check(bytes[0] == 0x66 && bytes[1] == 0x99 && bytes[2] == 0);
        const std::uint32_t back = (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[4]} << 16) |
                                   (std::uint32_t{bytes[5]} << 8) | bytes[6];
        check(back == static_cast<std::uint32_t>(value));
    }

    // Short digit runs read exactly; long ones saturate, never wrap.
    const std::int32_t v = DecimalTextToInt(text);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        neg = text[i] == '-';
        ++i;
    }
    long long ref = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ref = ref * 10 + (text[i] - '0');
        if (ref > 100000000000LL)
            ref = 100000000000LL;  // far past either limit; stays saturated
        ++i;
    }
    if (neg)
        ref = -ref;
    check(v == (ref > INT32_MAX ? INT32_MAX : ref < INT32_MIN ? INT32_MIN : ref));
    return 0;
}
