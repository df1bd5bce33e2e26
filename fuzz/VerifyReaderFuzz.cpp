// The desk reader's frame parser on any bytes, in any pieces:
// - it never holds more than one frame's bytes;
// - the cards it reports are the same however the bytes are cut, and so is
//   the count of misreads;
// - every card reported came from a frame found in the input, in order, and
//   re-encodes to it: its digits are that frame's digits (any case), an
//   ascii frame's checksum is the XOR of the card's bytes, a binary frame's
//   ID bytes are the card and its XOR holds, and the frame
//   alone reads as that card again;
// - a frame the writer spells for any card reads back as that card.
// Input: the first byte picks the format (low three bits), the pieces the
// rest is fed in (the next four) and whether a tab ends a line (the top
// bit); the rest is what the line carried.
#include "fuzz/FuzzCheck.h"
#include "journal/verify/DeskReaderFrames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace carddesk;

namespace {

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = Upper(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto &formats = AllReaderFormats();
    const ReaderFormat format = formats[(data[0] & 7) % formats.size()];
    const std::size_t piece = ((data[0] >> 3) & 0xF) + 1u;
    // A tab ends a line format's number besides CR and LF when the first
    // byte's top bit is set (no format has a tab for a digit).
    const std::optional<std::uint8_t> delimiter = (data[0] & 0x80) && ReaderFormatTakesDelimiter(format)
                                                      ? std::optional<std::uint8_t>('\t')
                                                      : std::nullopt;
    const std::string_view line(reinterpret_cast<const char *>(data + 1), size - 1);

    DeskReaderFrames whole(format, delimiter);
    const std::vector<CardRead> expected = whole.feed(line);
    check(whole.pending() <= DeskReaderFrames::kLongestFrame);

    DeskReaderFrames cut(format, delimiter);
    std::vector<CardRead> reads;
    for (std::size_t at = 0; at < line.size(); at += piece) {
        const auto got = cut.feed(line.substr(at, piece));
        reads.insert(reads.end(), got.begin(), got.end());
        check(cut.pending() <= DeskReaderFrames::kLongestFrame);
    }
    check(reads == expected);
    check(cut.misreads() == whole.misreads());

    std::size_t from = 0;
    for (const CardRead &r : reads) {
        const std::size_t found = line.find(r.frame, from);
        check(found != std::string_view::npos);
        from = found + r.frame.size();

        check(r.bits == ReaderFormatBits(format));
        check(r.card <= BitsMask(r.bits));
        if (format == ReaderFormat::Binary) {
            // STX, length, any type, the five ID bytes, XOR, ETX.
            check(r.frame.size() == 10 && r.frame[0] == '\x02' && r.frame[1] == '\x0A' && r.frame[9] == '\x03');
            std::uint64_t id = 0;
            std::uint8_t x = 0;
            for (std::size_t i = 1; i <= 7; ++i) {
                x ^= static_cast<std::uint8_t>(r.frame[i]);
                if (i >= 3)
                    id = id << 8 | static_cast<std::uint8_t>(r.frame[i]);
            }
            check(id == r.card && x == static_cast<std::uint8_t>(r.frame[8]));
        } else {
            const std::string digits = ReaderCardDigits(format, r.card);
            const std::size_t first = format == ReaderFormat::Ascii ? 1 : 0;
            if (format == ReaderFormat::Ascii)
                check(r.frame.size() >= 14);
            else if (format == ReaderFormat::Hex12)
                check(r.frame.size() == 12);
            else
                check(r.frame.size() == digits.size() + 1);
            check(Upper(std::string_view(r.frame).substr(first, digits.size())) == digits);
        }
        if (format == ReaderFormat::Ascii) {
            const std::string sum = Upper(std::string_view(r.frame).substr(11, 2));
            static constexpr char kHex[] = "0123456789ABCDEF";
            const std::uint8_t x = ReaderChecksum(r.card);
            check(sum[0] == kHex[x >> 4] && sum[1] == kHex[x & 0xF]);
        }
        DeskReaderFrames alone(format, delimiter);
        const auto again = alone.feed(r.frame);
        check(again.size() == 1 && again[0] == r);
    }

    // The writer's side: the first five bytes of the line as a card.
    std::uint64_t card = 0;
    for (std::size_t i = 0; i < 5 && i < line.size(); ++i)
        card = card << 8 | static_cast<std::uint8_t>(line[i]);
    DeskReaderFrames back(format, delimiter);
    const auto spelled = back.feed(ReaderFrameBytes(format, card, delimiter));
    check(spelled.size() == 1);
    check(spelled[0].card == (card & BitsMask(ReaderFormatBits(format))));
    check(back.misreads() == 0 && back.pending() == 0);
    return 0;
}
