/*
 * Puts the number rules through tables of worked cases without a window: two-character groups to a
 * byte, the digit check, the padding, the decimal conversion and its refusals. The last suite
 * joins them, taking typed text through the padding and then through BuildWriteBytes to a whole
 * frame. Its table is shared with the window tests, so a changed row changes what both expect. The
 * tests share no changing state and may run in any order.
 */
#include "wren/ManualEncoder.h"
#include "wren/Module1.h"
#include "wren/tests/WriteCases.h"

#include <gtest/gtest.h>

#include <string>

using namespace carddesk::wren;
using carddesk::wren::testing::kWriteCases;
using carddesk::wren::testing::WriteCase;

namespace {

// A character that is no hex digit counts as zero in its place: "5G" is 0x50, so 80, while "G5" is
// 5. A lone character is the low digit, and from the third character on the text is ignored, so
// "123" gives 0x12.
TEST(WrenHexPairValue, GroupsToBytes)
{
    const struct {
        // A std::string with its length given, as a plain C string would end at the leading zero
        // byte of the last case.
        std::string pair;
        int value;
    } cases[] = {
        {"7F", 127},
        {"ab", 171},
        {"Ab", 171},
        {"G5", 5},
        {"5G", 80},
        {"", 0},
        {"5", 5},
        {"F", 15},
        {"Z", 0},
        {"ZZ", 0},
        {"66", 0x66},
        {"99", 0x99},
        {"00", 0},
        {"ff", 255},
        {"123", 0x12},
        {" 1", 1},
        {"\xff"
         "1",
         1},
        {std::string("\0"
                     "A",
                     2),
         10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexPairValue(c.pair), c.value) << '"' << c.pair << '"';
}

// Signs, blanks, separators and the empty text all fail, so a text that passes can still be too
// large but never malformed.
TEST(WrenNumberTest, PlainDigitRunsOnly)
{
    const struct {
        const char *text;
        bool number;
    } cases[] = {
        {"0", true},    {"12", true},   {"0000000012", true}, {"9999999999", true}, {"", false},   {"12a", false},
        {"a12", false}, {"-1", false},  {"+1", false},        {"-", false},         {" 1", false}, {"1 ", false},
        {"1.5", false}, {"1,5", false}, {"1e5", false},       {"\xd9\xa3", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDecimalNumber(c.text), c.number) << '"' << c.text << '"';
}

// Padding only adds: "12" gets eight zeros, while eleven characters come back whole, not cut to
// ten.
TEST(WrenPadding, ZerosInFrontUpToTen)
{
    const struct {
        const char *text;
        const char *padded;
    } cases[] = {
        {"12", "0000000012"},        {"", "0000000000"},           {"ABC", "0000000ABC"},
        {"123456789", "0123456789"}, {"1234567890", "1234567890"}, {"12345678901", "12345678901"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PadCardText(c.text), c.padded) << '"' << c.text << '"';
}

// The limit is the largest signed 32-bit value. 4294967296 is 2 to the 32nd and would wrap to 0,
// and 400 nines fit no integer type, so both must be refused, not converted.
TEST(WrenDecConversion, TakesZeroTo2147483647AndRefusesTheRest)
{
    const struct {
        std::string text;
        std::int32_t value;
        DecRefusal refusal;
        const char *cardText;
    } cases[] = {
        {"0", 0, DecRefusal::None, "0000000000"},
        {"12345", 12345, DecRefusal::None, "0000003039"},
        {"0000012345", 12345, DecRefusal::None, "0000003039"},
        {"999999", 999999, DecRefusal::None, "00000F423F"},
        {"2147483647", 2147483647, DecRefusal::None, "007FFFFFFF"},
        {"2147483648", 0, DecRefusal::TooLarge, nullptr},
        {"4294967296", 0, DecRefusal::TooLarge, nullptr},
        {"9999999999", 0, DecRefusal::TooLarge, nullptr},
        {std::string(400, '9'), 0, DecRefusal::TooLarge, nullptr},
        {"", 0, DecRefusal::Empty, nullptr},
        {"12AB", 0, DecRefusal::NotDigits, nullptr},
        {"-1", 0, DecRefusal::NotDigits, nullptr},
        {"00000000FF", 0, DecRefusal::NotDigits, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const DecConversion dec = ConvertDecText(c.text);
        EXPECT_EQ(dec.refusal, c.refusal);
        // cardText is null in the refused rows, so it is read only here.
        if (c.refusal == DecRefusal::None) {
            EXPECT_EQ(dec.value, c.value);
            EXPECT_EQ(carddesk::CardNumberHexFromValue(dec.value), c.cardText);
        } else {
            EXPECT_FALSE(BuildWriteBytes(EncodeMode::Dec, c.text).ok());
        }
    }
}

TEST(WrenRefusalText, TellsWhyNothingWasWritten)
{
    EXPECT_NE(RefusalText(DecRefusal::TooLarge, "9999999999").find("2147483647"), std::string::npos);
    EXPECT_NE(RefusalText(DecRefusal::TooLarge, "9999999999").find("\"9999999999\""), std::string::npos);
    EXPECT_NE(RefusalText(DecRefusal::NotDigits, "00000ABC").find("\"00000ABC\""), std::string::npos);
    EXPECT_NE(RefusalText(DecRefusal::Empty, "").find("empty"), std::string::npos);
    EXPECT_EQ(RefusalText(DecRefusal::None, "1"), "");
}

TEST(WrenModeLabel, BeginsWithTwoBlanks)
{
    EXPECT_EQ(ModeLabel(EncodeMode::Dec), "  in DEC mode");
    EXPECT_EQ(ModeLabel(EncodeMode::Hex), "  in HEX mode");
}

class WrenWriteBytes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrenWriteBytes, BoxTextToTheSevenBytes)
{
    const WriteCase &c = GetParam();
    EXPECT_EQ(c.leaveBox ? PadCardText(c.typed) : c.typed, c.boxAtWrite);
    const WriteBytes w = BuildWriteBytes(c.mode, c.boxAtWrite);
    // Stops at a refusal, before its bytes are compared.
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Wren, WrenWriteBytes, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase> &p) { return std::string(p.param.name); });

}  // namespace
