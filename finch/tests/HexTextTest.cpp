#include "finch/logic/HexText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace finch;

using Bytes = std::vector<std::uint8_t>;

// A result of 0 discards the key. The refused codes include the neighbours of each accepted run:
// blank and ')' around 33 to 40, '/' and ':' around the digits, '@' and 'G' around A to F.
TEST(TxtSendKeyFilter, PassesMapsOrDiscardsEachCode)
{
    struct Case {
        int typed;
        int given;
    };
    // clang-format off
    const Case cases[] = {
        {'0', '0'}, {'9', '9'}, {'A', 'A'}, {'F', 'F'}, {'a', 'A'}, {'b', 'B'}, {'f', 'F'},
        {3, 3}, {8, 8}, {22, 22},                          // copy, backspace, paste
        {'!', '!'}, {'"', '"'}, {'#', '#'}, {'(', '('},    // the punctuation run 33-40
        {')', 0}, {' ', 0}, {'G', 0}, {'g', 0}, {'z', 0}, {'@', 0}, {'/', 0}, {':', 0},
        {24, 0}, {26, 0}, {1, 0}, {13, 0}, {27, 0}, {127, 0}, {0xE9, 0}, {0x4E2D, 0},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(TxtSendKeyFilter(c.typed), c.given) << "typed " << c.typed;
}

TEST(ConvertHexChr, FirstCharacterOnly)
{
    // -1 means no hex digit. "x1" shows that the search does not move on to a later character, and
    // a lone NUL has length one, unlike the empty text.
    const std::pair<std::string, int> cases[] = {
        {"0", 0},
        {"9", 9},
        {"a", 10},
        {"f", 15},
        {"A", 10},
        {"F", 15},
        {"G", -1},
        {" ", -1},
        {"", -1},
        {"F0", 15},
        {"x1", -1},
        {"\xE9", -1},
        {std::string(1, '\0'), -1},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(ConvertHexChr(text), value) << '"' << text << '"';
}

struct ParseCase {
    const char *name;
    std::string text;
    int result;
    Bytes array;  // contents after the call
};

// GoogleTest finds this by its argument type and shows a case by its text instead of the struct's
// bytes.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class StrHexToByteArray : public ::testing::TestWithParam<ParseCase> {};

// A scan stopped early loses its last stored byte unless it is the only one: "1234ZZ" stores 12
// and 34 and keeps 12, but "12ZZ" keeps its 12. A result of 0 still leaves one zero byte, so the
// array's size is not the count.
TEST_P(StrHexToByteArray, ResultAndArray)
{
    const ParseCase &c = GetParam();
    Bytes out{0xAA, 0xBB};  // whatever was there before is replaced
    EXPECT_EQ(strHexToByteArray(c.text, out), c.result);
    EXPECT_EQ(out, c.array);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, StrHexToByteArray,
    ::testing::Values(
        ParseCase{"Empty", "", 0, {0}},
        ParseCase{"SevenBytes", "66 99 01 23 45 67 89", 7, {0x66, 0x99, 0x01, 0x23, 0x45, 0x67, 0x89}},
        ParseCase{"CaseOfTheLetters", "66 99 ab CD ef 00 FF", 7, {0x66, 0x99, 0xAB, 0xCD, 0xEF, 0x00, 0xFF}},
        // Eight digits: the trailing blank stops the scan early and the last
        // stored byte goes too.
        ParseCase{"TrailingBlankDropsTheLastByte", "66 99 12 34 56 78 ", 5, {0x66, 0x99, 0x12, 0x34, 0x56}},
        ParseCase{"OddDigitDropsTheLastByte", "66 99 12 34 56 78 9", 5, {0x66, 0x99, 0x12, 0x34, 0x56}},
        ParseCase{"OnlyBlanksAfterTwoBytes", "66 99     ", 1, {0x66}},
        ParseCase{"OneDigitAfterTwoBytes", "66 99 1    ", 1, {0x66}},
        ParseCase{"TrailingBlanksAfterThreeBytes", "66 99 12    ", 2, {0x66, 0x99}},
        ParseCase{"BadDigitInTheFourthByte", "66 99 12 !4 56 78 90", 2, {0x66, 0x99}},
        ParseCase{"BadDigitInTheThirdByte", "66 99 !2 34 56 78 90", 1, {0x66}},
        // Blanks are skipped before the low digit as well.
        ParseCase{"BlankBeforeTheLowDigit", "6 6", 1, {0x66}},
        ParseCase{"BlanksBetweenBytes", "  12  34", 2, {0x12, 0x34}},
        ParseCase{"OneByte", "12", 1, {0x12}},
        ParseCase{"TrailingBlankAfterTwoBytes", "1234 ", 1, {0x12}},
        ParseCase{"OneDigit", "6", 0, {0}},
        ParseCase{"OneBlank", " ", 0, {0}},
        ParseCase{"NotHex", "ZZ", 0, {0}},
        ParseCase{"NotHexAfterOneByte", "12ZZ", 1, {0x12}},
        ParseCase{"NotHexAfterTwoBytes", "1234ZZ", 1, {0x12}},
        ParseCase{"NotHexAfterThreeBytes", "123456ZZ", 2, {0x12, 0x34}}),
    [](const ::testing::TestParamInfo<ParseCase> &p) { return std::string(p.param.name); });
// clang-format on

// The bytes the send steps would put on the line for each box text, before
// the rule that only a whole number goes out.
TEST(strHexToByteArray, ParsedPrefixOfTheFrame)
{
    const Bytes frame{0x66, 0x99, 0x01, 0x23, 0x45, 0x67, 0x89};
    const std::string digits = "0123456789";
    for (std::size_t k = 0; k <= 10; ++k) {
        Bytes out;
        const int n = strHexToByteArray(carddesk::MakeFrameText(digits.substr(0, k)), out);
        // Two header bytes and k / 2 whole pairs, less the one lost to the early stop: 8 digits
        // give 2 + 4 - 1 = 5. Ten digits lose nothing and give 7.
        const std::size_t expected = k == 10 ? 7 : 1 + k / 2;
        EXPECT_EQ(n, static_cast<int>(expected)) << k << " digits";
        EXPECT_EQ(out, Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(expected)));
    }
    for (std::size_t g = 1; g <= 5; ++g) {
        std::string text = digits;
        // Spoils the high digit of group g, so the header and g - 1 groups are stored and one byte
        // is lost: g = 3 gives 2 + 2 - 1 = 3.
        text[2 * g - 2] = '!';
        Bytes out;
        EXPECT_EQ(strHexToByteArray(carddesk::MakeFrameText(text), out), static_cast<int>(g)) << "group " << g;
    }
}

// '!' gets through TxtSendKeyFilter, so ten characters alone do not make a number.
TEST(IsWholeCardNumber, TenHexDigitsOnly)
{
    const std::pair<std::string, bool> cases[] = {
        {"0123456789", true}, {"ABCDEFabcd", true},  {"012345678", false},  {"01234567890", false},
        {"", false},          {"12!4567890", false}, {"01234 6789", false}, {"012345678G", false},
    };
    for (const auto &[text, whole] : cases)
        EXPECT_EQ(IsWholeCardNumber(text), whole) << text;
}
