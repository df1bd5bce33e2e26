#pragma once
// What Wren makes of the card number box, apart from the window: the number
// test of DEC mode, the padding to ten characters, and the seven bytes that a
// Write sends for the selected mode. Texts are byte strings, one byte per
// character of the box.

#include "common/CardCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace carddesk::wren {

enum class EncodeMode { Dec, Hex };

inline constexpr std::size_t kCardTextLength = carddesk::kCardNumberHexSize;
inline constexpr std::int64_t kLargestDecNumber = 2147483647;

// The label a reply line ends with, chosen by the mode selected at the tick.
std::string_view ModeLabel(EncodeMode mode);

// Plain runs of decimal digits only: no sign, blank, separator or exponent,
// and an empty text is no number.
bool IsDecimalNumber(std::string_view text);

// Zeros in front up to ten characters; ten or more are left as they are.
std::size_t ZerosToPad(std::size_t length);
std::string PadCardText(std::string_view text);

// Why a DEC text cannot be written.
enum class DecRefusal {
    None,
    Empty,
    NotDigits,  // letters or other characters, e.g. left over from HEX mode
    TooLarge,   // above 2147483647, which the 32-bit conversion cannot take
};

struct DecConversion {
    std::int32_t value = 0;
    DecRefusal refusal = DecRefusal::None;
};
DecConversion ConvertDecText(std::string_view text);

// The bytes of one Write, or the reason none may be sent. In HEX mode the box
// text is taken unchanged, however short or odd; in DEC mode it must be a
// number from 0 to 2147483647, which goes out as the suite's card frame.
struct WriteBytes {
    carddesk::IdWriteFrame bytes{};
    DecRefusal refusal = DecRefusal::None;
    bool ok() const { return refusal == DecRefusal::None; }
};
WriteBytes BuildWriteBytes(EncodeMode mode, std::string_view boxText);

// The five groups of characters 1-2, 3-4, 5-6, 7-8 and 9-10; a group is
// shorter, or empty, where the text is shorter.
std::array<std::string_view, 5> CardTextGroups(std::string_view cardText);

// Operator's words for a refused Write, naming the box text.
std::string RefusalText(DecRefusal refusal, std::string_view boxText);

}  // namespace carddesk::wren
