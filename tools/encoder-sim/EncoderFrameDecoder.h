#pragma once
// The encoder's side of the write command: 0x66 0x99 and five bytes of card
// number. Fed the bytes that come down the line and told when the line has
// been quiet, it says what a real encoder would have made of them. No clock,
// no I/O: the program around it owns both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace carddesk {

struct EncoderEvent {
    enum class Kind { Frame, StrayByte, IncompleteFrame };

    Kind kind;
    // Frame: the seven bytes; StrayByte: the one byte; IncompleteFrame: what
    // had come of the frame when the line went quiet.
    std::vector<std::uint8_t> bytes;

    // Frame only: the card number as ten upper-case hex digits, "0000BC614E".
    std::string cardNumber() const;
    // The log text: "card 0000BC614E", "error: stray byte 41",
    // "error: incomplete frame 66 99 00".
    std::string describe() const;

    friend bool operator==(const EncoderEvent &, const EncoderEvent &) = default;
};

class EncoderFrameDecoder {
public:
    static constexpr std::size_t kFrameSize = 7;
    static constexpr std::uint8_t kStart0 = 0x66;
    static constexpr std::uint8_t kStart1 = 0x99;
    // A frame's bytes follow each other at once; a gap this long means the
    // rest is not coming.
    static constexpr int kQuietMs = 200;

    std::vector<EncoderEvent> feed(const std::uint8_t *data, std::size_t size);
    std::vector<EncoderEvent> feed(const std::vector<std::uint8_t> &bytes) { return feed(bytes.data(), bytes.size()); }

    // The line has carried nothing for `quietMs`: a frame begun and not
    // finished by kQuietMs is given up as incomplete.
    std::vector<EncoderEvent> quiet(int quietMs);

    // Part of a frame is waiting for the rest.
    bool pending() const { return !partial_.empty(); }

private:
    void take(std::uint8_t byte, std::vector<EncoderEvent> &events);

    std::vector<std::uint8_t> partial_;
};

// Spaced upper-case hex, "66 99 00".
std::string HexBytes(const std::vector<std::uint8_t> &bytes);

}  // namespace carddesk
