/*
 * Turns the text of the number box into the seven bytes of a write, or into a reason for refusing
 * it. DEC mode converts the text to a number first and can refuse; HEX mode cuts it into five
 * pairs behind two fixed bytes and never refuses. The refusal travels in the result, and
 * RefusalText puts it into words.
 */
#include "wren/ManualEncoder.h"

#include "wren/Module1.h"

#include <algorithm>

namespace carddesk::wren {

std::string_view ModeLabel(EncodeMode mode)
{
    return mode == EncodeMode::Dec ? std::string_view("  in DEC mode") : std::string_view("  in HEX mode");
}

bool IsDecimalNumber(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t ZerosToPad(std::size_t length)
{
    return length < kCardTextLength ? kCardTextLength - length : 0;
}

std::string PadCardText(std::string_view text)
{
    return std::string(ZerosToPad(text.size()), '0') + std::string(text);
}

DecConversion ConvertDecText(std::string_view text)
{
    if (text.empty())
        return {0, DecRefusal::Empty};
    if (!IsDecimalNumber(text))
        return {0, DecRefusal::NotDigits};
    std::int64_t value = 0;
    for (char c : text) {
        // The value is at most 2147483647 before this step, so the product stays far inside 64
        // bits. Leading zeros do no harm: "0000000012" gives 12.
        value = value * 10 + (c - '0');
        // Stop early so that any length of digits cannot overflow.
        if (value > kLargestDecNumber)
            return {0, DecRefusal::TooLarge};
    }
    return {static_cast<std::int32_t>(value), DecRefusal::None};
}

std::array<std::string_view, 5> CardTextGroups(std::string_view cardText)
{
    std::array<std::string_view, 5> groups;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::size_t at = i * 2;
        // substr throws when it starts beyond the end, hence the test. "04A1B" gives "04", "A1",
        // "B" and two empty groups.
        groups[i] = at < cardText.size() ? cardText.substr(at, 2) : std::string_view();
    }
    return groups;
}

WriteBytes BuildWriteBytes(EncodeMode mode, std::string_view boxText)
{
    WriteBytes out;
    if (mode == EncodeMode::Dec) {
        // On refusal the bytes stay all zero, so callers must check ok() before sending.
        const DecConversion dec = ConvertDecText(boxText);
        if (dec.refusal != DecRefusal::None)
            out.refusal = dec.refusal;
        else
            out.bytes = carddesk::IdWriteFrameFromValue(dec.value);
        return out;
    }
    // The box text as it stands, group by group: whatever the operator left
    // there still makes seven bytes, as it always has in HEX mode.
    out.bytes[0] = carddesk::kFrameByte0;
    out.bytes[1] = carddesk::kFrameByte1;
    const auto groups = CardTextGroups(boxText);
    // "12345" fills these five bytes with 12 34 05 00 00.
    for (std::size_t i = 0; i < groups.size(); ++i)
        out.bytes[2 + i] = static_cast<std::uint8_t>(HexPairValue(groups[i]));
    return out;
}

std::string RefusalText(DecRefusal refusal, std::string_view boxText)
{
    const std::string quoted = "\"" + std::string(boxText) + "\"";
    switch (refusal) {
    case DecRefusal::None:
        return {};
    case DecRefusal::Empty:
        return "The card was not written: the number box is empty. Type a decimal number from 0 to 2147483647.";
    case DecRefusal::NotDigits:
        return "The card was not written: " + quoted +
               " is not a decimal number. Type digits only, or select HEX for a hexadecimal number.";
    case DecRefusal::TooLarge:
        return "The card was not written: " + quoted +
               " is larger than 2147483647, the largest number DEC mode can write. Select HEX to write larger card "
               "numbers.";
    }
    // Reached only by a value outside the enum.
    return {};
}

}  // namespace carddesk::wren
