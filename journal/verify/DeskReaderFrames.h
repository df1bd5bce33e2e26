#pragma once
// What the desk's 125 kHz reader says on its serial line, taken apart as the
// bytes come: any chunking, noise between frames, frames cut short or run
// into each other. Three spellings of a card are known:
//   ascii    STX, ten hex digits of the 40-bit number, two hex digits of the
//            XOR of its five bytes, optionally CR LF, ETX;
//   hex      ten hex digits, then CR and/or LF;
//   decimal  ten decimal digits of the number's low 32 bits, then CR and/or
//            LF.
// A frame that does not hold together (a wrong checksum, a line of nine or
// eleven digits, a decimal over 32 bits) is a misread, never a card: a
// card number guessed from a damaged frame could verify the wrong card.
//
// Pure: no clock, no I/O, no Qt. Memory is bounded whatever arrives: at most
// one frame's bytes are held. Errors: none thrown; misreads are counted.

#include "common/NumberViews.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carddesk {

enum class ReaderFormat { Ascii, Hex, Decimal };

// "ascii", "hex", "decimal" (any case); nothing for anything else.
std::optional<ReaderFormat> ParseReaderFormat(std::string_view text);
// The setting's word for a format, lower case.
const char *ReaderFormatName(ReaderFormat format);

inline constexpr std::uint64_t kLow32Mask = 0xFFFF'FFFFULL;

struct CardRead {
    std::uint64_t card = 0;  // 40 bits; the low 32 bits alone when low32Only
    bool low32Only = false;  // a decimal reader tells only the low 32 bits
    // The frame's bytes as they came, from its first byte (STX or the first
    // digit) to its last (ETX or the line end that closed it).
    std::string frame;

    friend bool operator==(const CardRead &, const CardRead &) = default;
};

class DeskReaderFrames {
public:
    // STX, ten digits, two checksum digits, CR, LF, ETX.
    static constexpr std::size_t kLongestFrame = 16;
    static constexpr std::uint8_t kStx = 0x02;
    static constexpr std::uint8_t kEtx = 0x03;

    explicit DeskReaderFrames(ReaderFormat format) : m_format(format) {}

    ReaderFormat format() const { return m_format; }

    // The cards whose frames these bytes complete, in order.
    std::vector<CardRead> feed(const std::uint8_t *data, std::size_t size);
    std::vector<CardRead> feed(std::string_view bytes)
    {
        return feed(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }

    // Frames that came whole but did not hold together.
    std::uint64_t misreads() const { return m_misreads; }
    // Bytes held of a frame not yet finished; never above kLongestFrame.
    std::size_t pending() const { return m_frame.size(); }
    // Forgets a frame begun (a reopened line starts afresh).
    void reset() { m_frame.clear(); }

private:
    void takeAscii(std::uint8_t byte, std::vector<CardRead> &out);
    void takeLine(std::uint8_t byte, std::vector<CardRead> &out);

    ReaderFormat m_format;
    std::string m_frame;
    std::uint64_t m_misreads = 0;
};

// The ten digits a reader of this format prints for a card, upper case.
std::string ReaderCardDigits(ReaderFormat format, std::uint64_t card);
// The XOR of the five bytes of a 40-bit number.
std::uint8_t ReaderChecksum(std::uint64_t card);
// A whole frame as a reader of this format sends it (ascii with CR LF, the
// line formats ending in CR LF).
std::string ReaderFrameBytes(ReaderFormat format, std::uint64_t card);

}  // namespace carddesk
