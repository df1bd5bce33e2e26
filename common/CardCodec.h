#pragma once
// The encoder's one command and the text forms the writers build it through.
// Pure functions on byte strings; no state, no platform calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace carddesk {

// 9600 baud, 8 data bits, no parity, 1 stop bit: the encoder's line settings.
inline constexpr int kEncoderBaud = 9600;
inline constexpr int kEncoderDataBits = 8;
inline constexpr char kEncoderParity = 'N';
inline constexpr int kEncoderStopBits = 1;
// The same line as the comm control's settings text.
inline constexpr char kEncoderCommSettings[] = "9600,n,8,1";

inline constexpr std::uint8_t kFrameByte0 = 0x66;
inline constexpr std::uint8_t kFrameByte1 = 0x99;
// The two bytes above as a frame text begins with them.
inline constexpr std::string_view kFrameTextHead = "66 99 ";
inline constexpr std::size_t kIdWriteFrameSize = 7;
inline constexpr std::size_t kCardNumberHexSize = 10;
inline constexpr std::size_t kFrameTextSize = 20;

// Ten hex digits of a 40-bit card number, most significant first.
using CardNumberHex = std::string;
// "66 99 " followed by the five two-digit groups of a CardNumberHex.
using FrameText = std::string;
// The seven bytes on the wire.
using IdWriteFrame = std::array<std::uint8_t, kIdWriteFrameSize>;

// Eight upper-case hex digits of the value's 32 bits (two's complement).
std::string NumberToHex8(std::int32_t value);

// "00" + NumberToHex8(value).
CardNumberHex CardNumberHexFromValue(std::int32_t value);

// "66 99 " + groups of two separated by single blanks. Expects ten characters;
// a shorter text yields shorter groups rather than reading past its end.
FrameText MakeFrameText(std::string_view cardNumberHex);

// 0-15 for a hex digit of either case, 16 for every other byte.
std::uint8_t HexDigitValue(char c);

// Spaced hex text to bytes. Blanks are skipped only where a pair begins; a
// lone trailing digit is dropped; a non-hex digit ends the scan. Stores at
// most out.size() bytes (the caller gives at least text.size() / 2 to get
// them all) and returns how many it stored.
int HexTextToBytes(std::string_view text, std::span<std::uint8_t> out);

// The C library's decimal conversion as atoi does it: white space, one sign,
// digits up to the first other character; no digits give 0. Out-of-range
// values saturate at the 32-bit limits instead of being undefined.
std::int32_t DecimalTextToInt(std::string_view text);

// The whole road from a decimal value to the seven bytes on the wire.
IdWriteFrame IdWriteFrameFromValue(std::int32_t value);

}  // namespace carddesk
