// The desk reader's frames taken apart: each format, damaged frames, noise,
// and the same bytes however the line happens to cut them.

#include "journal/verify/DeskReaderFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace carddesk;

namespace {

// 0000BC614E: its bytes XOR to 93; its low 32 bits are 12345678.
const std::string kAscii = std::string("\x02") + "0000BC614E93\r\n" + "\x03";
// The same frame with no CR LF between checksum and end byte. The decoder must take both shapes,
// and the glued case uses this one last to show that the shape may change from frame to frame.
const std::string kAsciiShort = std::string("\x02") + "0000BC614E93" + "\x03";
// FF00FF00FF: XOR FF.
const std::string kAscii2 = std::string("\x02") + "FF00FF00FFFF\r\n" + "\x03";

// One input and what must come out of it, whatever pieces it arrives in. The name becomes part of
// the test's name, so it has to be unique in the table and hold only letters, digits and
// underscores.
struct FrameCase {
    const char *name;
    ReaderFormat format;
    std::string bytes;
    // Cards in the order their frames end; empty when no frame is good.
    std::vector<std::uint64_t> cards;
    // Counts frames that were complete but wrong, not bytes thrown away. An ASCII frame with
    // checksum 94 instead of 93 counts one, and so does a hex line of nine digits; an ASCII frame
    // broken by a stray 'x' is dropped and counts none.
    std::uint64_t misreads;
    // GoogleTest finds this through the argument's type and prints the case's name in place of a
    // dump of the struct.
    friend void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }
};

class DeskReaderFramesTable : public ::testing::TestWithParam<FrameCase> {};

// Keeps only the numbers, so that reads compare directly with a case's list. The frame text and
// the low32Only mark are checked separately, where the bytes are fed whole.
std::vector<std::uint64_t> CardsOf(const std::vector<CardRead> &reads)
{
    std::vector<std::uint64_t> cards;
    for (const CardRead &r : reads)
        cards.push_back(r.card);
    return cards;
}

// Serial reads may end anywhere in a frame, so the decoder has to carry its state from one feed()
// to the next. The uncut result is checked first; the cut runs must then give the same cards in
// the same order.
TEST_P(DeskReaderFramesTable, ReadsTheSameHoweverTheLineCutsIt)
{
    const FrameCase &c = GetParam();
    // Whole, then cut at every point, then a byte at a time.
    {
        DeskReaderFrames frames(c.format);
        const auto reads = frames.feed(c.bytes);
        EXPECT_EQ(CardsOf(reads), c.cards);
        EXPECT_EQ(frames.misreads(), c.misreads);
        for (const CardRead &r : reads) {
            // Only the decimal format loses the top 8 of the 40 bits, and the mark must say so,
            // since the verifier compares just the low 32 bits of such a read.
            EXPECT_EQ(r.low32Only, c.format == ReaderFormat::Decimal);
            EXPECT_NE(c.bytes.find(r.frame), std::string::npos);
        }
    }
    // Starts at 1 and stops before the size so that both pieces hold something: the 16 bytes of
    // kAscii are cut at 1 to 15. Each cut gets a new decoder, or bytes left by the last one would
    // leak into the next.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        DeskReaderFrames frames(c.format);
        auto reads = frames.feed(std::string_view(c.bytes).substr(0, cut));
        const auto rest = frames.feed(std::string_view(c.bytes).substr(cut));
        // A frame that ends before the cut comes from the first call, later ones from the second;
        // joined in that order they must equal the uncut list.
        reads.insert(reads.end(), rest.begin(), rest.end());
        EXPECT_EQ(CardsOf(reads), c.cards) << "cut at " << cut;
        EXPECT_EQ(frames.misreads(), c.misreads) << "cut at " << cut;
    }
    DeskReaderFrames frames(c.format);
    std::vector<CardRead> reads;
    for (const char b : c.bytes) {
        const auto got = frames.feed(std::string_view(&b, 1));
        reads.insert(reads.end(), got.begin(), got.end());
        // Checked after every byte, since a limit that held only at the end of a frame would miss
        // growth in the middle of one.
        EXPECT_LE(frames.pending(), DeskReaderFrames::kLongestFrame);
    }
    EXPECT_EQ(CardsOf(reads), c.cards);
}

const std::uint64_t kCard = 0x0000BC614EULL;
const std::uint64_t kCard2 = 0xFF00FF00FFULL;
// The low 32 bits of kCard, 0x00BC614E, which a decimal reader sends as 0012345678.
const std::uint64_t kLow = 12345678;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, DeskReaderFramesTable, ::testing::Values(
    FrameCase{"AsciiWithCrLf", ReaderFormat::Ascii, kAscii, {kCard}, 0},
    FrameCase{"AsciiWithoutCrLf", ReaderFormat::Ascii, kAsciiShort, {kCard}, 0},
    FrameCase{"AsciiLowerCase", ReaderFormat::Ascii, std::string("\x02") + "0000bc614e93\r\n\x03", {kCard}, 0},
    FrameCase{"AsciiWrongChecksumIsAMisread", ReaderFormat::Ascii, std::string("\x02") + "0000BC614E94\r\n\x03", {}, 1},
    FrameCase{"AsciiGlued", ReaderFormat::Ascii, kAscii + kAscii2 + kAsciiShort, {kCard, kCard2, kCard}, 0},
    FrameCase{"AsciiNoiseBetween", ReaderFormat::Ascii, std::string("\xFF\x00zz", 4) + kAscii + "0000BC614E93\r\n" +
              std::string("\x03\x03\x00", 3) + kAscii2, {kCard, kCard2}, 0},
    FrameCase{"AsciiCutShortThenWhole", ReaderFormat::Ascii, std::string("\x02") + "0000BC" + kAscii, {kCard}, 0},
    FrameCase{"AsciiNoiseInsideDropsTheFrame", ReaderFormat::Ascii, std::string("\x02") + "0000BC6x4E93\r\n\x03" +
              kAscii2, {kCard2}, 0},
    FrameCase{"AsciiCrWithoutLf", ReaderFormat::Ascii, std::string("\x02") + "0000BC614E93\r\x03" + kAscii2, {kCard2}, 0},
    FrameCase{"AsciiWithoutEtx", ReaderFormat::Ascii, std::string("\x02") + "0000BC614E93\r\nX", {}, 0},
    FrameCase{"HexCrLf", ReaderFormat::Hex, "0000BC614E\r\n", {kCard}, 0},
    FrameCase{"HexLineEndsOfEveryKind", ReaderFormat::Hex, "0000BC614E\nFF00FF00FF\r0000bc614e\n\r", {kCard, kCard2, kCard}, 0},
    FrameCase{"HexNineDigits", ReaderFormat::Hex, "000BC614E\r\nFF00FF00FF\r\n", {kCard2}, 1},
    FrameCase{"HexElevenDigits", ReaderFormat::Hex, "00000BC614E\r\nFF00FF00FF\r\n", {kCard2}, 1},
    FrameCase{"HexNoiseBeforeAFrame", ReaderFormat::Hex, std::string("\x00\xFF-", 3) + "0000BC614E\r\n", {kCard}, 0},
    FrameCase{"HexCutShortByNoise", ReaderFormat::Hex, std::string("0000B\x00", 6) + "0000BC614E\r\n", {kCard}, 0},
    FrameCase{"HexAsciiFrameIsAMisread", ReaderFormat::Hex, kAscii, {}, 1},
    FrameCase{"DecimalLow32", ReaderFormat::Decimal, "0012345678\r\n", {kLow}, 0},
    FrameCase{"DecimalLargest", ReaderFormat::Decimal, "4294967295\n", {0xFFFFFFFFULL}, 0},
    FrameCase{"DecimalOver32BitsIsAMisread", ReaderFormat::Decimal, "4294967296\r\n0012345678\r\n", {kLow}, 1},
    FrameCase{"DecimalHexLetterIsNoise", ReaderFormat::Decimal, "00123A5678\r\n", {}, 1}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(DeskReaderFrames, EveryFormatReadsBackWhatItWrites)
{
    // Ties the writer of frames to their decoder: other tests feed a reader with
    // ReaderFrameBytes() and rely on the two agreeing.
    for (const ReaderFormat format : {ReaderFormat::Ascii, ReaderFormat::Hex, ReaderFormat::Decimal}) {
        // Both ends of the 40-bit range, leading zeros, and a number whose top bit is set above 32
        // full bits.
        for (const std::uint64_t card : {0ULL, 1ULL, 0x0000BC614EULL, 0x80FFFFFFFFULL, 0xFFFFFFFFFFULL}) {
            DeskReaderFrames frames(format);
            const std::string bytes = ReaderFrameBytes(format, card);
            const auto reads = frames.feed(bytes);
            ASSERT_EQ(reads.size(), 1U) << ReaderFormatName(format) << " " << card;
            // Decimal cannot carry the upper bits: 0x80FFFFFFFF and 0xFFFFFFFFFF both come back as
            // 0xFFFFFFFF.
            const std::uint64_t expected = format == ReaderFormat::Decimal ? (card & kLow32Mask) : card;
            EXPECT_EQ(reads[0].card, expected);
            // The ten card digits open the frame, except in ASCII, where the start byte comes
            // first and moves them to index 1.
            EXPECT_EQ(reads[0].frame.substr(format == ReaderFormat::Ascii ? 1 : 0, 10), ReaderCardDigits(format, card));
        }
    }
}

TEST(DeskReaderFrames, AFloodHoldsNoMoreThanOneFrame)
{
    // A held card read over and over, runs of digits with no line end, and
    // start bytes without an end: none of it piles up.
    const std::string floods[] = {std::string(100000, '7'), std::string(100000, '\x02'),
                                  std::string("\x02") + std::string(100000, 'A')};
    for (const ReaderFormat format : {ReaderFormat::Ascii, ReaderFormat::Hex, ReaderFormat::Decimal}) {
        for (const std::string &flood : floods) {
            DeskReaderFrames frames(format);
            // None of the floods holds a complete frame, so a card here would be made up out of
            // noise.
            EXPECT_TRUE(frames.feed(flood).empty());
            EXPECT_LE(frames.pending(), DeskReaderFrames::kLongestFrame);
        }
        DeskReaderFrames frames(format);
        std::size_t cards = 0;
        for (int i = 0; i < 20000; ++i) {
            cards += frames.feed(ReaderFrameBytes(format, 0x0000BC614EULL)).size();
            // A finished frame must leave nothing behind, its line end included; even one byte
            // kept per read would add up to 20000 here.
            EXPECT_EQ(frames.pending(), 0U);
        }
        EXPECT_EQ(cards, 20000U);
    }
}

TEST(DeskReaderFrames, FormatNames)
{
    // Case does not matter, but the name must otherwise match whole.
    EXPECT_EQ(ParseReaderFormat("ascii"), ReaderFormat::Ascii);
    EXPECT_EQ(ParseReaderFormat("HEX"), ReaderFormat::Hex);
    EXPECT_EQ(ParseReaderFormat("Decimal"), ReaderFormat::Decimal);
    // The trailing blank in "ascii " is refused here, which is why the settings reader strips
    // notes and blanks first: "ascii  ; note" reaches the parser as "ascii".
    for (const char *bad : {"", "asci", "ascii ", "dec", "8H10D", "2"})
        EXPECT_FALSE(ParseReaderFormat(bad).has_value()) << bad;
}

}  // namespace
