#pragma once
// What Finch does with the text of its number box: the typing filter, the
// tolerant parser that turns the frame text (common's MakeFrameText of the
// box) into the bytes for the encoder, and the whole-number rule. Pure
// functions on byte strings.

#include "common/CardCodec.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace finch {

// Character code given to the number box for a typed character code k:
// k itself, k made upper case, or 0 when the key is to have no effect.
int TxtSendKeyFilter(int k);

// Value of the first character as a hex digit, or -1 (also for an empty text).
std::int16_t ConvertHexChr(std::string_view text);

// Spaced hex text to bytes, blanks skipped before either digit of a pair.
// A scan that runs off the end or meets a non-hex character stops early and
// then gives up its last stored byte too, unless that byte is the only one.
// bytByte is resized to the result (never below one element, zero-filled);
// the result is the number of bytes to send, 0 for nothing.
std::int16_t strHexToByteArray(std::string_view strText, std::vector<std::uint8_t> &bytByte);

// Exactly ten hex digits: the only box text that makes a whole frame. Any
// other text would put a partial frame on the line, which the encoder then
// completes with the start of the next one.
bool IsWholeCardNumber(std::string_view text);

}  // namespace finch
