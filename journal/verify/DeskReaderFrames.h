#pragma once
// What the desk's 125 kHz reader says on its serial line, taken apart as the
// bytes come: any chunking, noise between frames, frames cut short or run
// into each other. The spellings of a card desks have:
//   ascii    STX, ten hex digits of the 40-bit number, two hex digits of the
//            XOR of its five bytes, optionally CR LF, ETX;
//   hex      ten hex digits, then a line end;
//   decimal  ten decimal digits of the number's low 32 bits, then a line end;
//   hex12    twelve hex digits, no start or end byte: the ten digits and two
//            of their XOR (a line end after them is allowed);
//   w26hex   six hex digits of the low 24 bits (a Wiegand 26 read behind a
//            converter), then a line end (CR);
//   dez8     eight decimal digits of the low 24 bits, then a line end;
//   binary   STX, length 0A, a card type byte, five ID bytes (most
//            significant first), the XOR of the length, type and ID bytes,
//            ETX: ten bytes.
// A line end is CR or LF, or the delimiter the settings name for a reader
// that ends its number with another byte (a tab, a chosen byte).
// A frame that does not hold together (a wrong checksum, a line of too few
// or too many digits, a decimal over its bits) is a misread, never a card: a
// card number guessed from a damaged frame could verify the wrong card.
// hex12 has no byte that marks where a frame begins: its frames are counted
// in twelves from the line's start, a byte that is no digit, or a pause the
// line's reader tells with reset().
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

enum class ReaderFormat { Ascii, Hex, Decimal, Hex12, W26Hex, Dez8, Binary };

// "ascii", "hex", "decimal", "hex12", "w26hex", "dez8", "binary" (any case);
// nothing for anything else.
std::optional<ReaderFormat> ParseReaderFormat(std::string_view text);
// The setting's word for a format, lower case.
const char *ReaderFormatName(ReaderFormat format);
// Every format, in the order the settings list them.
const std::vector<ReaderFormat> &AllReaderFormats();
// How many low bits of the card a reader of this format tells: 24 for w26hex
// and dez8, 32 for decimal, 40 for the rest.
int ReaderFormatBits(ReaderFormat format);
// Whether the format's frames end with a line end, so that another byte may
// be named to end them (ascii and binary frames end with ETX).
bool ReaderFormatTakesDelimiter(ReaderFormat format);

inline constexpr std::uint64_t kLow32Mask = 0xFFFF'FFFFULL;
inline constexpr std::uint64_t kLow24Mask = 0xFF'FFFFULL;

// The mask of the low `bits` bits (24, 32 or 40).
inline constexpr std::uint64_t BitsMask(int bits)
{
    return bits >= 40 ? kCardNumberMask : (std::uint64_t{1} << bits) - 1;
}

struct CardRead {
    std::uint64_t card = 0;  // the low `bits` bits of the card the reader saw
    int bits = 40;           // how many the reader tells: 24, 32 or 40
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

    // delimiter: a byte that ends a line besides CR and LF, for the formats
    // that take one; it must not be one of the format's digits.
    explicit DeskReaderFrames(ReaderFormat format, std::optional<std::uint8_t> delimiter = std::nullopt)
        : m_format(format), m_delimiter(delimiter)
    {}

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
    // Forgets a frame begun (a reopened line starts afresh; bytes read before
    // a write went out are no part of that card's frame).
    void reset() { m_frame.clear(); }

private:
    void takeAscii(std::uint8_t byte, std::vector<CardRead> &out);
    void takeLine(std::uint8_t byte, std::vector<CardRead> &out);
    void takeHex12(std::uint8_t byte, std::vector<CardRead> &out);
    void takeBinary(std::uint8_t byte, std::vector<CardRead> &out);
    bool isLineEnd(std::uint8_t byte) const;

    ReaderFormat m_format;
    std::optional<std::uint8_t> m_delimiter;
    std::string m_frame;
    std::uint64_t m_misreads = 0;
};

// The digits a reader of this format prints for a card, upper case: ten for
// ascii, hex and decimal, twelve for hex12 (with the XOR), six for w26hex,
// eight for dez8; none for binary.
std::string ReaderCardDigits(ReaderFormat format, std::uint64_t card);
// The XOR of the five bytes of a 40-bit number.
std::uint8_t ReaderChecksum(std::uint64_t card);
// A whole frame as a reader of this format sends it: ascii with CR LF, hex,
// decimal and dez8 ending in CR LF, w26hex in CR, hex12 with no end; a line
// format ending in the delimiter instead when one is given.
std::string ReaderFrameBytes(ReaderFormat format, std::uint64_t card,
                             std::optional<std::uint8_t> delimiter = std::nullopt);
// The bytes a delimiter setting names: "tab", "cr", "lf", "space", a single
// character, or a byte in hex (0x1E); nothing for anything else.
std::optional<std::uint8_t> ParseReaderDelimiter(std::string_view text);

}  // namespace carddesk
