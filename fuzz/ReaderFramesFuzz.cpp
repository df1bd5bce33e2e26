// Reader frames and reply rules on any bytes:
// - a frame built from any code and data starts with 02, carries the right
//   length, and XORs to zero from the station address through the check byte;
// - the UID of an arrival is absent up to 12 bytes and otherwise the four
//   bytes before the last;
// - the hex text has one group and one blank per byte, and what Text1 shows
//   of a huge arrival stays bounded.
#include "fuzz/FuzzCheck.h"
#include "heron/ConsoleRules.h"
#include "heron/ReaderFrames.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    if (size >= 1 && size <= 255) {
        const auto frame = heron::BuildFrame(bytes[0], bytes.subspan(1));
        check(frame.size() == size + 4);
        check(frame[0] == heron::kStartByte && frame[1] == heron::kStationAddress);
        check(frame[2] == size && frame[3] == bytes[0]);
        std::uint8_t x = 0;
        for (std::size_t i = 1; i < frame.size(); ++i)
            x ^= frame[i];
        check(x == 0);
    }

    const auto uid = heron::UidOfReply(bytes);
    if (size <= 12) {
        check(!uid.has_value());
    } else {
        check(uid.has_value());
        for (std::size_t i = 0; i < 4; ++i)
            check((*uid)[i] == bytes[size - 5 + i]);
    }

    if (size <= 4096) {
        const std::string hex = heron::HexByteText(bytes);
        std::size_t blanks = 0;
        for (char c : hex)
            blanks += c == ' ';
        check(blanks == size);
        check(hex.size() >= 2 * size && hex.size() <= 3 * size);
    }

    const auto view = heron::ViewOfArrival(bytes);
    check(view.uid == uid);
    check(view.text1.size() <= 3 * heron::kShownArrivalBytes + 128);
    return 0;
}
