// The desk reader's frame parser on any bytes, in any pieces:
// - it never holds more than one frame's bytes;
// - the cards it reports are the same however the bytes are cut, and so is
//   the count of misreads;
// - every card reported came from a frame found in the input, in order, and
//   re-encodes to it: its digits are that frame's digits (any case), an
//   ascii frame's checksum is the XOR of the card's bytes, and the frame
//   alone reads as that card again;
// - a frame the writer spells for any card reads back as that card.
// Input: the first byte picks the format (low two bits) and the pieces the
// rest is fed in (the other six); the rest is what the line carried.
#include "fuzz/FuzzCheck.h"
#include "journal/verify/DeskReaderFrames.h"

#include <cstdint>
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
    const auto format = static_cast<ReaderFormat>((data[0] & 3) % 3);
    const std::size_t piece = (data[0] >> 2) + 1u;
    const std::string_view line(reinterpret_cast<const char *>(data + 1), size - 1);

    DeskReaderFrames whole(format);
    const std::vector<CardRead> expected = whole.feed(line);
    check(whole.pending() <= DeskReaderFrames::kLongestFrame);

    DeskReaderFrames cut(format);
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

        check(r.low32Only == (format == ReaderFormat::Decimal));
        check(r.card <= (format == ReaderFormat::Decimal ? kLow32Mask : kCardNumberMask));
        const std::size_t first = format == ReaderFormat::Ascii ? 1 : 0;
        check(r.frame.size() >= first + 12 || (format != ReaderFormat::Ascii && r.frame.size() == 11));
        check(Upper(std::string_view(r.frame).substr(first, 10)) == ReaderCardDigits(format, r.card));
        if (format == ReaderFormat::Ascii) {
            const std::string sum = Upper(std::string_view(r.frame).substr(11, 2));
            static constexpr char kHex[] = "0123456789ABCDEF";
            const std::uint8_t x = ReaderChecksum(r.card);
            check(sum[0] == kHex[x >> 4] && sum[1] == kHex[x & 0xF]);
        }
        DeskReaderFrames alone(format);
        const auto again = alone.feed(r.frame);
        check(again.size() == 1 && again[0] == r);
    }

    // The writer's side: the first five bytes of the line as a card.
    std::uint64_t card = 0;
    for (std::size_t i = 0; i < 5 && i < line.size(); ++i)
        card = card << 8 | static_cast<std::uint8_t>(line[i]);
    DeskReaderFrames back(format);
    const auto spelled = back.feed(ReaderFrameBytes(format, card));
    check(spelled.size() == 1);
    check(spelled[0].card == (format == ReaderFormat::Decimal ? card & kLow32Mask : card));
    check(back.misreads() == 0 && back.pending() == 0);
    return 0;
}
