// Reader frames and reply rules on any bytes:
// - a frame built from any code and data starts with 02, carries the right
//   length, and XORs to zero from the station address through the check byte;
// - the UID of an arrival is absent up to 12 bytes and otherwise the four
//   bytes before the last;
// - Text1 has one hex group and one blank per byte up to its cap, then the
//   whole size, so what it shows of a huge arrival stays bounded.
#include "fuzz/FuzzCheck.h"
#include "heron/ConsoleRules.h"
#include "heron/ReaderFrames.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    if (size >= 1 && size <= 255) {
        const auto built = heron::BuildFrame(bytes[0], bytes.subspan(1));
        check(built.has_value());
        const heron::ReaderFrame &frame = *built;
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

    // Text1 spells the arrival out up to its cap, one group and one blank a
    // byte, then notes the whole size. The hex text is checked through the
    // view: spelling a kilobyte twice an input was most of this target's time.
    const auto view = heron::ViewOfArrival(bytes);
    check(view.uid == uid);
    const std::size_t shown = std::min(size, heron::kShownArrivalBytes);
    std::string_view hex = view.text1;
    if (size > shown) {
        const std::string note = "... (" + std::to_string(size) + " bytes)";
        check(hex.size() > note.size() && hex.substr(hex.size() - note.size()) == note);
        hex.remove_suffix(note.size());
    }
    std::size_t blanks = 0;
    for (char c : hex)
        blanks += c == ' ';
    check(blanks == shown);
    check(hex.size() >= 2 * shown && hex.size() <= 3 * shown);
    check(view.text1.size() <= 3 * heron::kShownArrivalBytes + 128);
    return 0;
}
