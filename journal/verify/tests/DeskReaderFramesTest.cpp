// The desk reader's frames taken apart: each format, damaged frames, noise,
// and the same bytes however the line happens to cut them.

#include "journal/verify/DeskReaderFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

struct FrameCase {
    const char *name;
    ReaderFormat format;
    std::string bytes;
    std::vector<std::uint64_t> cards;
    std::uint64_t misreads;
    std::optional<std::uint8_t> delimiter = std::nullopt;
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

TEST_P(DeskReaderFramesTable, ReadsTheSameHoweverTheLineCutsIt)
{
    const FrameCase &c = GetParam();
    // Whole, then cut at every point, then a byte at a time.
    {
        DeskReaderFrames frames(c.format, c.delimiter);
        const auto reads = frames.feed(c.bytes);
        EXPECT_EQ(CardsOf(reads), c.cards);
        EXPECT_EQ(frames.misreads(), c.misreads);
        for (const CardRead &r : reads) {
            EXPECT_EQ(r.bits, ReaderFormatBits(c.format));
            EXPECT_NE(c.bytes.find(r.frame), std::string::npos);
        }
    }
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
        DeskReaderFrames frames(c.format, c.delimiter);
        auto reads = frames.feed(std::string_view(c.bytes).substr(0, cut));
        const auto rest = frames.feed(std::string_view(c.bytes).substr(cut));
        reads.insert(reads.end(), rest.begin(), rest.end());
        EXPECT_EQ(CardsOf(reads), c.cards) << "cut at " << cut;
        EXPECT_EQ(frames.misreads(), c.misreads) << "cut at " << cut;
    }
    DeskReaderFrames frames(c.format, c.delimiter);
    std::vector<CardRead> reads;
    for (const char b : c.bytes) {
        const auto got = frames.feed(std::string_view(&b, 1));
        reads.insert(reads.end(), got.begin(), got.end());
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
    FrameCase{"DecimalHexLetterIsNoise", ReaderFormat::Decimal, "00123A5678\r\n", {}, 1},
    FrameCase{"DecimalEndedByTab", ReaderFormat::Decimal, "0012345678\t0012345678\r\n", {kLow, kLow}, 0, '\t'},
    FrameCase{"DecimalTabIsNoiseUnlessNamed", ReaderFormat::Decimal, "0012345678\t0012345678\r\n", {kLow}, 0},
    FrameCase{"HexEndedByAChosenByte", ReaderFormat::Hex, "0000BC614E\x1E" "FF00FF00FF\x1E", {kCard, kCard2}, 0, 0x1E},
    FrameCase{"Hex12Bare", ReaderFormat::Hex12, "0000BC614E93", {kCard}, 0},
    FrameCase{"Hex12Glued", ReaderFormat::Hex12, "0000BC614E93FF00FF00FFFF0000bc614e93", {kCard, kCard2, kCard}, 0},
    FrameCase{"Hex12WithLineEnds", ReaderFormat::Hex12, "0000BC614E93\r\nFF00FF00FFFF\r\n", {kCard, kCard2}, 0},
    FrameCase{"Hex12WrongChecksumKeepsTheNextFrame", ReaderFormat::Hex12, "0000BC614E94" "FF00FF00FFFF", {kCard2}, 1},
    // A frame's tail glued to a repeat of the same card: counted from where
    // the digits began, never slid along until something checks out (six
    // bytes that XOR to zero check out however they are shifted).
    FrameCase{"Hex12CutTailIsAMisreadNotAShiftedCard", ReaderFormat::Hex12,
              "614E9" "\r\n" "0000BC614E93" "0000BC614E93", {kCard, kCard}, 1},
    FrameCase{"Hex12CutByALineEnd", ReaderFormat::Hex12, "0000BC61\r\nFF00FF00FFFF", {kCard2}, 1},
    FrameCase{"Hex12NoiseDropsDigits", ReaderFormat::Hex12, "0000BC61-FF00FF00FFFF", {kCard2}, 0},
    FrameCase{"W26HexCr", ReaderFormat::W26Hex, "BC614E\rbc614e\r\n", {kCard, kCard}, 0},
    FrameCase{"W26HexTenDigitsIsAMisread", ReaderFormat::W26Hex, "0000BC614E\rBC614E\r", {kCard}, 1},
    FrameCase{"W26HexFiveDigitsIsAMisread", ReaderFormat::W26Hex, "C614E\rBC614E\r", {kCard}, 1},
    FrameCase{"Dez8", ReaderFormat::Dez8, "12345678\r\n16777215\r\n", {kCard, 0xFFFFFFULL}, 0},
    FrameCase{"Dez8Over24BitsIsAMisread", ReaderFormat::Dez8, "16777216\r\n12345678\r\n", {kCard}, 1},
    FrameCase{"Dez8TenDigitsIsAMisread", ReaderFormat::Dez8, "0012345678\r\n", {}, 1},
    FrameCase{"Binary", ReaderFormat::Binary, std::string("\x02\x0A\x01\x00\x00\xBC\x61\x4E\x98\x03", 10), {kCard}, 0},
    FrameCase{"BinaryWrongXorIsAMisread", ReaderFormat::Binary,
              std::string("\x02\x0A\x01\x00\x00\xBC\x61\x4E\x99\x03", 10), {}, 1},
    FrameCase{"BinaryIdBytesLikeStartAndEnd", ReaderFormat::Binary,
              std::string("\x02\x0A\x01\x02\x03\x02\x03\x02\x09\x03", 10), {0x0203020302ULL}, 0},
    FrameCase{"BinaryCutShortThenWhole", ReaderFormat::Binary,
              std::string("\x02\x0A\x01\x00" "\x02\x0A\x01\x00\x00\xBC\x61\x4E\x98\x03", 14), {kCard}, 0},
    FrameCase{"BinaryNoiseAndAStrayStart", ReaderFormat::Binary,
              std::string("\xFF\x02\x02\x0A\x01\x00\x00\xBC\x61\x4E\x98\x03\x00", 13), {kCard}, 0}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(DeskReaderFrames, EveryFormatReadsBackWhatItWrites)
{
    for (const ReaderFormat format : AllReaderFormats()) {
        for (const std::uint64_t card :
             {0ULL, 1ULL, 0x0000BC614EULL, 0x80FFFFFFFFULL, 0xFFFFFFFFFFULL, 0x0203020302ULL}) {
            DeskReaderFrames frames(format);
            const std::string bytes = ReaderFrameBytes(format, card);
            const auto reads = frames.feed(bytes);
            ASSERT_EQ(reads.size(), 1U) << ReaderFormatName(format) << " " << card;
            EXPECT_EQ(reads[0].card, card & BitsMask(ReaderFormatBits(format)));
            EXPECT_EQ(reads[0].bits, ReaderFormatBits(format));
            const std::string digits = ReaderCardDigits(format, card);
            EXPECT_EQ(reads[0].frame.substr(format == ReaderFormat::Ascii ? 1 : 0, digits.size()), digits);
            EXPECT_EQ(frames.misreads(), 0U);
        }
    }
    // The line formats end in the delimiter when one is named.
    for (const ReaderFormat format : AllReaderFormats()) {
        if (!ReaderFormatTakesDelimiter(format))
            continue;
        DeskReaderFrames frames(format, '\t');
        const std::string bytes = ReaderFrameBytes(format, 0x0000BC614EULL, '\t');
        EXPECT_EQ(bytes.back(), '\t');
        ASSERT_EQ(frames.feed(bytes).size(), 1U) << ReaderFormatName(format);
    }
}

// The spellings of one card as each reader sends it.
TEST(DeskReaderFrames, TheSpellingsOfOneCard)
{
    constexpr std::uint64_t card = 0x0A004D7603ULL;  // XOR 32; low 24 bits 5076483
    EXPECT_EQ(ReaderFrameBytes(ReaderFormat::Hex12, card), "0A004D760332");
    EXPECT_EQ(ReaderFrameBytes(ReaderFormat::W26Hex, card), "4D7603\r");
    EXPECT_EQ(ReaderFrameBytes(ReaderFormat::Dez8, card), "05076483\r\n");
    EXPECT_EQ(ReaderFrameBytes(ReaderFormat::Decimal, card), "0005076483\r\n");
    EXPECT_EQ(ReaderFrameBytes(ReaderFormat::Binary, card),
              std::string("\x02\x0A\x01\x0A\x00\x4D\x76\x03\x39\x03", 10));
}

TEST(DeskReaderFrames, AFloodHoldsNoMoreThanOneFrame)
{
    // A held card read over and over, runs of digits with no line end, and
    // start bytes without an end: none of it piles up.
    const std::string floods[] = {std::string(100000, '7'), std::string(100000, '\x02'),
                                  std::string("\x02") + std::string(100000, 'A')};
    for (const ReaderFormat format : AllReaderFormats()) {
        for (const std::string &flood : floods) {
            DeskReaderFrames frames(format);
            const auto reads = frames.feed(flood);
            // Twelve of one hex digit are a whole hex12 frame (its XOR is that
            // digit twice): a card read over and over, not a pile.
            if (format != ReaderFormat::Hex12) {
                EXPECT_TRUE(reads.empty()) << ReaderFormatName(format);
            }
            EXPECT_LE(frames.pending(), DeskReaderFrames::kLongestFrame);
        }
        DeskReaderFrames frames(format);
        std::size_t cards = 0;
        for (int i = 0; i < 20000; ++i) {
            cards += frames.feed(ReaderFrameBytes(format, 0x0000BC614EULL)).size();
            EXPECT_EQ(frames.pending(), 0U);
        }
        EXPECT_EQ(cards, 20000U);
    }
}

TEST(DeskReaderFrames, FormatNames)
{
    EXPECT_EQ(ParseReaderFormat("ascii"), ReaderFormat::Ascii);
    EXPECT_EQ(ParseReaderFormat("HEX"), ReaderFormat::Hex);
    EXPECT_EQ(ParseReaderFormat("Decimal"), ReaderFormat::Decimal);
    EXPECT_EQ(ParseReaderFormat("hex12"), ReaderFormat::Hex12);
    EXPECT_EQ(ParseReaderFormat("W26hex"), ReaderFormat::W26Hex);
    EXPECT_EQ(ParseReaderFormat("dez8"), ReaderFormat::Dez8);
    EXPECT_EQ(ParseReaderFormat("binary"), ReaderFormat::Binary);
    for (const ReaderFormat format : AllReaderFormats())
        EXPECT_EQ(ParseReaderFormat(ReaderFormatName(format)), format);
    for (const char *bad : {"", "asci", "ascii ", "dec", "8H10D", "2"})
        EXPECT_FALSE(ParseReaderFormat(bad).has_value()) << bad;
}

}  // namespace
