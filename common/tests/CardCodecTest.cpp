#include "common/CardCodec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace carddesk;

namespace {

// One value in each form it passes through. The rows include 5, which "%2X" pads with a blank, and
// negative values, whose sign bit must stay inside the last four bytes.
struct WorkedValue {
    std::int32_t value;
    const char *hex8;
    const char *cardNumberHex;
    const char *frameText;
    IdWriteFrame bytes;
};

class WorkedValues : public ::testing::TestWithParam<WorkedValue> {};

TEST_P(WorkedValues, DecimalValueToBytesOnTheWire)
{
    const auto &w = GetParam();
    EXPECT_EQ(NumberToHex8(w.value), w.hex8);
    const CardNumberHex hex = CardNumberHexFromValue(w.value);
    EXPECT_EQ(hex, w.cardNumberHex);
    const FrameText text = MakeFrameText(hex);
    EXPECT_EQ(text, w.frameText);
    EXPECT_EQ(text.size(), kFrameTextSize);

    // Half the text length is ten bytes for twenty characters, more than the seven needed, because
    // the blanks are counted too.
    std::vector<std::uint8_t> out(text.size() / 2, 0xEE);
    ASSERT_EQ(HexTextToBytes(text, out), 7);
    EXPECT_TRUE(std::equal(w.bytes.begin(), w.bytes.end(), out.begin()));
    // The one-call route must give the same bytes as the separate steps above.
    EXPECT_EQ(IdWriteFrameFromValue(w.value), w.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Codec, WorkedValues,
    ::testing::Values(
        WorkedValue{0, "00000000", "0000000000", "66 99 00 00 00 00 00", {0x66, 0x99, 0, 0, 0, 0, 0}},
        WorkedValue{5, "00000005", "0000000005", "66 99 00 00 00 00 05", {0x66, 0x99, 0, 0, 0, 0, 0x05}},
        WorkedValue{16, "00000010", "0000000010", "66 99 00 00 00 00 10", {0x66, 0x99, 0, 0, 0, 0, 0x10}},
        WorkedValue{255, "000000FF", "00000000FF", "66 99 00 00 00 00 FF", {0x66, 0x99, 0, 0, 0, 0, 0xFF}},
        WorkedValue{12345678, "00BC614E", "0000BC614E", "66 99 00 00 BC 61 4E", {0x66, 0x99, 0, 0, 0xBC, 0x61, 0x4E}},
        WorkedValue{
            99999999, "05F5E0FF", "0005F5E0FF", "66 99 00 05 F5 E0 FF", {0x66, 0x99, 0, 0x05, 0xF5, 0xE0, 0xFF}},
        WorkedValue{-1, "FFFFFFFF", "00FFFFFFFF", "66 99 00 FF FF FF FF", {0x66, 0x99, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        WorkedValue{-4, "FFFFFFFC", "00FFFFFFFC", "66 99 00 FF FF FF FC", {0x66, 0x99, 0, 0xFF, 0xFF, 0xFF, 0xFC}},
        WorkedValue{INT32_MIN, "80000000", "0080000000", "66 99 00 80 00 00 00", {0x66, 0x99, 0, 0x80, 0, 0, 0}}),
    // Each row by its value: Value255, ValueMinus4.
    [](const ::testing::TestParamInfo<WorkedValue> &p) {
        const std::int64_t v = p.param.value;
        return std::string("Value") + (v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v));
    });

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct HexCase {
    const char *name;
    // The row with \xE9 splits its literal in two, because a hex escape would otherwise take the
    // following 9 as one more digit.
    std::string text;
    std::vector<std::uint8_t> bytes;
};

class HexTextCases : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextCases, StoresOnlyWholePairs)
{
    const auto &c = GetParam();
    // The extra byte leaves something to check behind the result even for an empty text. "66 99
    // 0A" gets five bytes, of which three are stored and two must keep the 0xEE fill.
    std::vector<std::uint8_t> out(c.text.size() / 2 + 1, 0xEE);
    const int n = HexTextToBytes(c.text, out);
    ASSERT_EQ(n, static_cast<int>(c.bytes.size()));
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin()));
    // Nothing past the result is touched.
    for (std::size_t k = c.bytes.size(); k < out.size(); ++k)
        EXPECT_EQ(out[k], 0xEE) << "byte " << k;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Codec, HexTextCases,
    ::testing::Values(
        HexCase{"ThreeSpaced", "66 99 0A", {0x66, 0x99, 0x0A}},
        HexCase{"NoBlanks", "6699", {0x66, 0x99}},
        HexCase{"TwoBlanks", "66  99", {0x66, 0x99}},
        HexCase{"LeadingBlank", " 66", {0x66}},
        HexCase{"LowerCase", "bc", {0xBC}},
        HexCase{"LoneDigitDropped", "66 9", {0x66}},
        HexCase{"NonHexStops", "66 9G 01", {0x66}},
        HexCase{"BlankAsLowDigitStops", "6 6", {}},
        HexCase{"TabStops", "66\t99", {0x66}},
        HexCase{"Empty", "", {}},
        HexCase{"HighByteStops", "66 \xE9" "9", {0x66}}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(HexTextToBytes, NeverWritesPastTheGivenArea)
{
    // The span covers two of the three bytes; the third is a guard that would show a store beyond
    // the span, as the text holds seven pairs.
    std::uint8_t area[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexTextToBytes("66 99 00 00 BC 61 4E", std::span<std::uint8_t>(area, 2)), 2);
    EXPECT_EQ(area[2], 0xEE);
}

// The C library's own reading of a hex digit says which bytes are digits; a
// literal table says what each is worth.
TEST(HexDigitValue, EveryByte)
{
    constexpr std::string_view lower = "0123456789abcdef";
    constexpr std::string_view upper = "0123456789ABCDEF";
    // The counter is an int because isxdigit needs a value from 0 to 255; a negative char passed
    // to it would be undefined.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        SCOPED_TRACE(c);
        if (!std::isxdigit(c)) {
            EXPECT_EQ(HexDigitValue(ch), 16);
            continue;
        }
        // The position in the table is the digit's worth: 'b' is found at 11 in the lower-case
        // one. Only A to F need the second search.
        std::size_t worth = lower.find(ch);
        if (worth == std::string_view::npos)
            worth = upper.find(ch);
        ASSERT_NE(worth, std::string_view::npos);
        EXPECT_EQ(HexDigitValue(ch), worth);
    }
}

struct DecimalCase {
    const char *name;
    const char *text;
    std::int32_t value;
};

class DecimalText : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalText, ReadsLikeAtoi)
{
    // The quotes make leading blanks and the empty text visible in a failure message.
    EXPECT_EQ(DecimalTextToInt(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Codec, DecimalText,
    ::testing::Values(DecimalCase{"Digits", "12345678", 12345678}, DecimalCase{"DigitsThenLetters", "12ab", 12},
                      DecimalCase{"LettersOnly", "port", 0}, DecimalCase{"Empty", "", 0},
                      DecimalCase{"LeadingBlanks", "  \t42", 42}, DecimalCase{"Minus", "-5", -5},
                      DecimalCase{"Plus", "+7", 7}, DecimalCase{"MinusLeadingZeros", "-0000004", -4},
                      DecimalCase{"TwoSigns", "--5", 0}, DecimalCase{"SignThenBlank", "- 5", 0},
                      DecimalCase{"LeadingZeros", "00000043", 43}, DecimalCase{"NineDigits", "100000000", 100000000},
                      DecimalCase{"Largest", "2147483647", INT32_MAX},
                      DecimalCase{"OneOverTheLargest", "2147483648", INT32_MAX},
                      DecimalCase{"FarOverTheLargest", "99999999999999999999", INT32_MAX},
                      DecimalCase{"Smallest", "-2147483648", INT32_MIN},
                      DecimalCase{"FarUnderTheSmallest", "-99999999999", INT32_MIN}),
    [](const ::testing::TestParamInfo<DecimalCase> &p) { return std::string(p.param.name); });

TEST(CardNumberHex, DecimalTextWithLettersUsesLeadingDigits)
{
    // Parsing stops at the 'a', and the 12 read so far is C in hex. A text without digits is no
    // error here: it yields the all-zero card number.
    EXPECT_EQ(CardNumberHexFromValue(DecimalTextToInt("12ab")), "000000000C");
    EXPECT_EQ(CardNumberHexFromValue(DecimalTextToInt("port")), "0000000000");
}

TEST(MakeFrameText, ShortInputNeverReadsPastItsEnd)
{
    // Eight characters fill four groups; the fifth leaves only the blank before it. An empty text
    // leaves the four separators after the head's own blank.
    EXPECT_EQ(MakeFrameText("12345678"), "66 99 12 34 56 78 ");
    EXPECT_EQ(MakeFrameText(""), "66 99     ");
}

// Finch builds its frame from whatever its number box holds; the groups are
// cut by position, never checked.
TEST(MakeFrameText, GroupsOfTwoWithBlanksKept)
{
    // "123" gives a group of two, a group of one and three bare separators. The '!' is passed
    // through here; HexTextToBytes would stop at it.
    const std::pair<std::string, std::string> cases[] = {
        {"0123456789", "66 99 01 23 45 67 89"},
        {"12345678", "66 99 12 34 56 78 "},
        {"123", "66 99 12 3   "},
        {"", "66 99     "},
        {"12!4567890", "66 99 12 !4 56 78 90"},
    };
    for (const auto &[text, frame] : cases)
        EXPECT_EQ(MakeFrameText(text), frame) << text;
}

TEST(FrameConstants, TheTextHeadIsTheTwoFrameBytes)
{
    // The area is larger than the two bytes expected, so a count of 2 comes from the text and not
    // from lack of room. The head's trailing blank adds no byte.
    std::uint8_t head[4] = {};
    ASSERT_EQ(HexTextToBytes(kFrameTextHead, head), 2);
    EXPECT_EQ(head[0], 0x66);
    EXPECT_EQ(head[1], 0x99);
    EXPECT_EQ(head[0], kFrameByte0);
    EXPECT_EQ(head[1], kFrameByte1);
}

}  // namespace
