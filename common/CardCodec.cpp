/*
 * Turns a card number into the encoder's seven-byte frame by way of text. A value becomes eight
 * hex digits, then ten, then spaced pairs behind the frame head, and the hex scanner reads that
 * text back into bytes. A number held as decimal text goes through the saturating parser first.
 * Only the scanner judges hex digits, so a malformed text shows up as a smaller byte count.
 */
#include "common/CardCodec.h"

#include <cstdint>
#include <cstdio>

namespace carddesk {

std::string NumberToHex8(std::int32_t value)
{
    // "%2X" pads a single digit with a blank; the blank is removed and the
    // digits are zero-filled to eight, which is what the stored files hold.
    char buf[16];
    // The casts print a negative value as its 32-bit pattern: -4 gives FFFFFFFC. At most eight
    // digits and the terminator go into the buffer.
    std::snprintf(buf, sizeof buf, "%2X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    std::string hex;
    for (const char *p = buf; *p; ++p)
        if (*p != ' ')
            hex.push_back(*p);
    while (hex.size() < 8)
        hex.insert(hex.begin(), '0');
    return hex;
}

CardNumberHex CardNumberHexFromValue(std::int32_t value)
{
    return "00" + NumberToHex8(value);
}

FrameText MakeFrameText(std::string_view cardNumberHex)
{
    FrameText text(kFrameTextHead);
    for (std::size_t i = 0; i < kCardNumberHexSize; i += 2) {
        if (i > 0)
            text.push_back(' ');
        // Without this test substr would throw once i is past the end; a missing group leaves just
        // its separator.
        if (i < cardNumberHex.size())
            text.append(cardNumberHex.substr(i, 2));
    }
    return text;
}

std::uint8_t HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return 16;
}

int HexTextToBytes(std::string_view text, std::span<std::uint8_t> out)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const char high = text[i++];
        if (i >= text.size())
            break;
        // The low digit is taken as it stands, so in "6 6" the blank counts as a non-digit and
        // ends the scan.
        const char low = text[i];
        const std::uint8_t h = HexDigitValue(high);
        const std::uint8_t l = HexDigitValue(low);
        if (h == 16 || l == 16)
            break;
        if (j >= out.size())
            break;
        out[j++] = static_cast<std::uint8_t>(h * 16 + l);
        ++i;
    }
    return static_cast<int>(j);
}

std::int32_t DecimalTextToInt(std::string_view text)
{
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Saturate like the desk's original runtime did rather than wrap: a
    // counter that has outgrown 32 bits must not turn into a small number.
    std::int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Growth stops above 2^32, so the sum stays below 4.3e10 and cannot overflow 64 bits, yet
        // already lies beyond both limits. Later digits are only stepped over.
        if (value <= std::int64_t{1} << 32)
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

IdWriteFrame IdWriteFrameFromValue(std::int32_t value)
{
    IdWriteFrame frame{};
    HexTextToBytes(MakeFrameText(CardNumberHexFromValue(value)), frame);
    return frame;
}

}  // namespace carddesk
