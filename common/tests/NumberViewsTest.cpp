/*
 * Checks that a card number of up to 40 bits turns into its printed views and back. Two tables
 * drive the bulk of it: one formats full cards and parses them again, the other feeds single texts
 * to the parser and expects either a card or a refusal. The plain tests then cover the view table,
 * comparison keys, the VIEW:VALUE form, view lists and the high digits that narrow views lack. The
 * parsers give an empty result and fill an error string on refusal, so a result is asserted before
 * it is dereferenced. The tests share no state, so they can run in any order.
 */
#include "common/NumberViews.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace carddesk;

namespace {

// The desk's worked values: each card as every view shows it, and back.
struct WorkedCard {
    // Becomes the gtest case name through the generator below, so it must be unique in the table
    // and hold only letters, digits and underscores.
    const char *name;
    // Up to 40 bits: 0x1122334455 is five bytes, and the narrower views show only its low 24 or 32
    // bits.
    std::uint64_t card;
    // Exact output, zero padding included. For 0x1122334455, dez10 is the low 32 bits, 0x22334455
    // = 573785173, padded to ten digits; w26 splits the low 24 bits into 0x33 = 51 and 0x4455 =
    // 17493; w34 takes 0x2233 = 8755 as its first half.
    const char *hex, *dez10, *dez8, *w26, *w26_8, *w34, *dez13, *w26raw;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// WorkedCard.
void PrintTo(const WorkedCard &w, std::ostream *os)
{
    *os << w.name;
}

class WorkedCards : public ::testing::TestWithParam<WorkedCard> {};

// Runs one card through the views in both directions. The ASSERTs end the case at the first view
// that can't be read back, so the views after it go unchecked for that card.
TEST_P(WorkedCards, EachViewShowsAndReadsBack)
{
    const auto &w = GetParam();
    const std::vector<std::pair<NumberView, const char *>> shown = {
        {NumberView::Hex, w.hex},     {NumberView::Dez10, w.dez10},   {NumberView::Dez8, w.dez8},
        {NumberView::W26, w.w26},     {NumberView::W26_8, w.w26_8},   {NumberView::W34, w.w34},
        {NumberView::Dez13, w.dez13}, {NumberView::W26Raw, w.w26raw},
    };
    for (const auto &[view, text] : shown) {
        SCOPED_TRACE(std::string(NumberViewName(view)));
        EXPECT_EQ(FormatNumberView(w.card, view), text);
        const int bits = NumberViewBits(view);
        // The part of the card the view can't show, which the parser needs to rebuild it: for
        // 24-bit w26, 0x1122334455 >> 24 = 0x1122, and for 32-bit dez10 it is 0x11. A 40-bit view
        // lacks nothing and gets 0.
        const std::uint64_t high = bits < 40 ? w.card >> bits : 0;
        std::string error;
        const auto back = ParseNumberView(view, text, high, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(*back, w.card);
        // Without the high bits the view gives exactly what the panel compares.
        const auto key = ParseNumberView(view, text, 0, &error);
        ASSERT_TRUE(key) << error;
        // With high bits of 0 only the view's own bits remain: "051,17493" reads as 0x334455,
        // which must equal the key made from the full card.
        EXPECT_EQ(*key, NumberViewKey(w.card, view));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NumberViews, WorkedCards,
    ::testing::Values(
        WorkedCard{"Site1122334455", 0x1122334455, "1122334455", "0573785173", "03359829", "051,17493", "05117493",
                   "08755,17493", "0073588229205", "26688AA"},
        WorkedCard{"PanelTwin0A004D7603", 0x0A004D7603, "0A004D7603", "0005076483", "05076483", "077,30211",
                   "07730211", "00077,30211", "0042954749443", "29AEC07"},
        WorkedCard{"Fc123Cn4567", 0x7B11D7, "00007B11D7", "0008065495", "08065495", "123,04567", "12304567",
                   "00123,04567", "0000008065495", "2F623AE"},
        WorkedCard{"Zero", 0, "0000000000", "0000000000", "00000000", "000,00000", "00000000", "00000,00000",
                   "0000000000000", "0000001"},
        WorkedCard{"AllOnes", 0xFFFFFFFFFF, "FFFFFFFFFF", "4294967295", "16777215", "255,65535", "25565535",
                   "65535,65535", "1099511627775", "1FFFFFF"}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(NumberViews, TableOrderNamesAndBits)
{
    // Pins the order as well as the names and widths, since the loop compares by index. A new view
    // needs a row here at the same place as in AllNumberViews.
    const std::vector<std::pair<std::string, int>> expected = {{"hex", 40},   {"dez10", 32},  {"dez8", 24},
                                                               {"w26", 24},   {"w26-8", 24},  {"w34", 32},
                                                               {"dez13", 40}, {"w26-raw", 24}};
    const auto &all = AllNumberViews();
    // Has to end the test on a mismatch: the loop runs to all.size() and would index past the end
    // of expected if the table were longer.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(NumberViewName(all[i]), expected[i].first);
        EXPECT_EQ(NumberViewBits(all[i]), expected[i].second);
        EXPECT_EQ(NumberViewFromName(expected[i].first), all[i]);
    }
    // Names match exactly: case and a trailing blank count, and a beginning such as "dez" is not
    // enough. w26-fc and w26-cn name halves of a w26 number, so neither can stand for a card.
    for (const char *notAView : {"HEX", "w26-fc", "w26-cn", "", "dez", "hex "})
        EXPECT_FALSE(NumberViewFromName(notAView)) << notAView;
}

// Two numbers the journal tells apart that a Wiegand 26 panel cannot.
TEST(NumberViews, KeyIsWhatThePanelCompares)
{
    EXPECT_NE(0x0A004D7603ULL, 0x0B004D7603ULL);
    // The two cards differ only in the top byte, bits 32 to 39. W26 keeps 24 bits and Dez10 keeps
    // 32, so both views lose the difference, while Hex keeps all 40 bits.
    EXPECT_EQ(NumberViewKey(0x0A004D7603, NumberView::W26), NumberViewKey(0x0B004D7603, NumberView::W26));
    EXPECT_EQ(NumberViewKey(0x0A004D7603, NumberView::Dez10), NumberViewKey(0x0B004D7603, NumberView::Dez10));
    EXPECT_NE(NumberViewKey(0x0A004D7603, NumberView::Hex), NumberViewKey(0x0B004D7603, NumberView::Hex));
    // Here the difference is bit 24, the lowest bit above a 24-bit view: W34 with its 32 bits
    // still sees it, Dez8 does not.
    EXPECT_NE(NumberViewKey(0x0A014D7603, NumberView::W34), NumberViewKey(0x0A004D7603, NumberView::W34));
    EXPECT_EQ(NumberViewKey(0x0A014D7603, NumberView::Dez8), NumberViewKey(0x0A004D7603, NumberView::Dez8));
}

// One text for the parser and what must come of it. A null refusal means the text is taken and
// card is compared; otherwise card is never looked at and the rows leave it 0.
struct Entry {
    const char *name;
    NumberView view;
    const char *text;
    // Bits to put above the view's own: 0x0B00 over the 24 bits of "077,30211" (0x4D7603) gives
    // 0x0B004D7603. They must fit in what is left of 40 bits, so 0x100 is refused for the 32-bit
    // Dez10 and 0x10000 for the 24-bit Dez8. Dez13 is full width and ignores them.
    std::uint64_t high;
    std::uint64_t card;   // what it reads as; ignored when refused
    const char *refusal;  // a word the reason holds, or null when the text is taken
};

// ctest names a case by its row, not by a dump of its bytes.
void PrintTo(const Entry &e, std::ostream *os)
{
    *os << e.name;
}

class Entries : public ::testing::TestWithParam<Entry> {};

// The limits are tested on both sides: Dez10 takes 4294967295 and refuses 4294967296, and a
// 23-digit number must give the same refusal instead of wrapping round. For W26Raw, 2F623AE is
// valid; 0F623AE clears its leading parity bit, 2F623AF flips the trailing one, and 4000001 sets a
// 27th bit.
TEST_P(Entries, TakenOrRefusedWithAReason)
{
    const auto &e = GetParam();
    std::string error;
    const auto card = ParseNumberView(e.view, e.text, e.high, &error);
    if (!e.refusal) {
        ASSERT_TRUE(card) << error;
        EXPECT_EQ(*card, e.card);
        return;
    }
    // The message is built only when the expectation fails, that is when card holds a value, so
    // *card is not read from an empty result.
    EXPECT_FALSE(card) << std::hex << *card;
    EXPECT_NE(error.find(e.refusal), std::string::npos) << error;
    // The refusal stands without a place to put the reason, too.
    EXPECT_FALSE(ParseNumberView(e.view, e.text, e.high));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NumberViews, Entries,
    ::testing::Values(
        Entry{"W26Comma", NumberView::W26, "051,17493", 0, 0x334455, nullptr},
        Entry{"W26Dot", NumberView::W26, "51.17493", 0, 0x334455, nullptr},
        Entry{"W26Colon", NumberView::W26, "51:17493", 0, 0x334455, nullptr},
        Entry{"W26Slash", NumberView::W26, "51/17493", 0, 0x334455, nullptr},
        Entry{"W26Blank", NumberView::W26, "51 17493", 0, 0x334455, nullptr},
        Entry{"W26BlanksAroundComma", NumberView::W26, " 51 , 17493 ", 0, 0x334455, nullptr},
        Entry{"W26TakesHigh", NumberView::W26, "077,30211", 0x0B00, 0x0B004D7603, nullptr},
        Entry{"W26FcTooBig", NumberView::W26, "256,1", 0, 0, "more than 255"},
        Entry{"W26CnTooBig", NumberView::W26, "1,65536", 0, 0, "more than 65535"},
        Entry{"W26OnePart", NumberView::W26, "05117493", 0, 0, "two numbers"},
        Entry{"W26TwoMarks", NumberView::W26, "51,,17493", 0, 0, "two numbers"},
        Entry{"W26ThreeParts", NumberView::W26, "1,2,3", 0, 0, "two numbers"},
        Entry{"W26NoCn", NumberView::W26, "51,", 0, 0, "two numbers"},
        Entry{"W26Letters", NumberView::W26, "5a,17493", 0, 0, "not a decimal number"},
        Entry{"W26Signed", NumberView::W26, "-1,17493", 0, 0, "not a decimal number"},
        Entry{"W34", NumberView::W34, "8755/17493", 0x11, 0x1122334455, nullptr},
        Entry{"W34HalfTooBig", NumberView::W34, "65536,0", 0, 0, "more than 65535"},
        Entry{"Dez10Top", NumberView::Dez10, "4294967295", 0, 0xFFFFFFFF, nullptr},
        Entry{"Dez10PastSigned32", NumberView::Dez10, "2147483648", 0, 0x80000000, nullptr},
        Entry{"Dez10Short", NumberView::Dez10, "573785173", 0x11, 0x1122334455, nullptr},
        Entry{"Dez10TooBig", NumberView::Dez10, "4294967296", 0, 0, "more than 4294967295"},
        Entry{"Dez10Huge", NumberView::Dez10, "99999999999999999999999", 0, 0, "more than 4294967295"},
        Entry{"Dez10Letters", NumberView::Dez10, "05737x5173", 0, 0, "not a decimal number"},
        Entry{"Dez10Empty", NumberView::Dez10, "  ", 0, 0, "no dez10 number"},
        Entry{"Dez10HighTooWide", NumberView::Dez10, "1", 0x100, 0, "high bits"},
        Entry{"Dez8Top", NumberView::Dez8, "16777215", 0, 0xFFFFFF, nullptr},
        Entry{"Dez8TooBig", NumberView::Dez8, "16777216", 0, 0, "more than 16777215"},
        Entry{"Dez8HighTooWide", NumberView::Dez8, "1", 0x10000, 0, "high bits"},
        Entry{"Dez13Top", NumberView::Dez13, "1099511627775", 0, 0xFFFFFFFFFF, nullptr},
        Entry{"Dez13IgnoresHigh", NumberView::Dez13, "0073588229205", 0xFFFF, 0x1122334455, nullptr},
        Entry{"Dez13TooBig", NumberView::Dez13, "1099511627776", 0, 0, "more than 1099511627775"},
        Entry{"W26_8", NumberView::W26_8, "05117493", 0, 0x334455, nullptr},
        Entry{"W26_8FcTooBig", NumberView::W26_8, "25600000", 0, 0, "more than 255"},
        Entry{"W26_8CnTooBig", NumberView::W26_8, "00165536", 0, 0, "more than 65535"},
        Entry{"W26_8NineDigits", NumberView::W26_8, "100000000", 0, 0, "more than 99999999"},
        Entry{"HexLowerCase", NumberView::Hex, "0a004d7603", 0, 0x0A004D7603, nullptr},
        Entry{"HexNine", NumberView::Hex, "A004D7603", 0, 0, "ten hex digits"},
        Entry{"HexEleven", NumberView::Hex, "0A004D76030", 0, 0, "ten hex digits"},
        Entry{"HexNotHex", NumberView::Hex, "0A004D76G3", 0, 0, "ten hex digits"},
        Entry{"HexWithPrefix", NumberView::Hex, "0x4D760300", 0, 0, "ten hex digits"},
        Entry{"W26RawWire", NumberView::W26Raw, "2F623AE", 0, 0x7B11D7, nullptr},
        Entry{"W26RawLeadingParityWrong", NumberView::W26Raw, "0F623AE", 0, 0, "parity"},
        Entry{"W26RawTrailingParityWrong", NumberView::W26Raw, "2F623AF", 0, 0, "parity"},
        Entry{"W26RawPast26Bits", NumberView::W26Raw, "4000001", 0, 0, "26 bits"},
        Entry{"W26RawSix", NumberView::W26Raw, "F623AE", 0, 0, "seven hex digits"}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(ParseViewValue, ViewColonValue)
{
    std::string error;
    EXPECT_EQ(ParseViewValue("w26:051,17493", 0x1122, &error), 0x1122334455ULL) << error;
    // Only the first colon ends the view's name; the second belongs to the value, where w26
    // accepts it as the mark between its two numbers.
    EXPECT_EQ(ParseViewValue("w26:51:17493", 0, &error), 0x334455ULL) << error;
    EXPECT_EQ(ParseViewValue("dez10:0573785173", 0x11, &error), 0x1122334455ULL) << error;
    EXPECT_EQ(ParseViewValue("hex:1122334455", 0, &error), 0x1122334455ULL) << error;

    // The refusals share one error string, and each looks for different words, so text left by the
    // one before can't satisfy the next check.
    EXPECT_FALSE(ParseViewValue("1122334455", 0, &error));
    EXPECT_NE(error.find("VIEW:VALUE"), std::string::npos) << error;
    EXPECT_FALSE(ParseViewValue("w26-fc:51", 0, &error));
    EXPECT_NE(error.find("not a number view"), std::string::npos) << error;
    EXPECT_FALSE(ParseViewValue("dez10:4294967296", 0, &error));
    EXPECT_NE(error.find("more than 4294967295"), std::string::npos) << error;
}

TEST(ParseNumberViewList, ShowSetting)
{
    std::string error;
    EXPECT_EQ(ParseNumberViewList("hex,dez10", &error), (std::vector{NumberView::Hex, NumberView::Dez10})) << error;
    // Blanks around a name are dropped, and a repeated view keeps its first place only: w26,
    // dez10, w26 gives two views, not three.
    EXPECT_EQ(ParseNumberViewList(" w26 , dez10,w26 ", &error), (std::vector{NumberView::W26, NumberView::Dez10}))
        << error;
    EXPECT_EQ(ParseNumberViewList("w26-raw", &error), (std::vector{NumberView::W26Raw})) << error;

    struct Refused {
        const char *list, *reason;
    };
    // A list with nothing in it and a list with a gap are told apart: blank text has no view at
    // all, while a doubled or trailing comma leaves an empty name. An unknown name is quoted in
    // the reason.
    for (const auto &r :
         {Refused{"", "no number view"}, Refused{" ", "no number view"}, Refused{"hex,,dez10", "empty name"},
          Refused{"hex,", "empty name"}, Refused{"hex,w26-cn", "\"w26-cn\" is not a number view"}}) {
        EXPECT_FALSE(ParseNumberViewList(r.list, &error)) << r.list;
        EXPECT_NE(error.find(r.reason), std::string::npos) << r.list << ": " << error;
    }
}

// The count of digits follows from the width: 40 - 32 = 8 bits, two hex digits, for Dez10 and W34;
// 40 - 24 = 16 bits, four digits, for W26 and Dez8; none for Hex. Too few and too many are both
// refused, not padded or cut.
TEST(HighDigits, AsManyAsTheViewLacks)
{
    std::string error;
    EXPECT_EQ(ParseHighDigits(NumberView::Dez10, "0a", &error), 0x0AULL) << error;
    EXPECT_EQ(ParseHighDigits(NumberView::W26, "0B00", &error), 0x0B00ULL) << error;
    EXPECT_FALSE(ParseHighDigits(NumberView::W26, "0B", &error));
    EXPECT_NE(error.find("four hex digits"), std::string::npos) << error;
    EXPECT_FALSE(ParseHighDigits(NumberView::W34, "0B00", &error));
    EXPECT_NE(error.find("two hex digits"), std::string::npos) << error;
    EXPECT_FALSE(ParseHighDigits(NumberView::Hex, "00", &error));
    EXPECT_NE(error.find("takes no high digits"), std::string::npos) << error;
    // The length is right for Dez8, so only the G can be what is refused.
    EXPECT_FALSE(ParseHighDigits(NumberView::Dez8, "0G00", &error));
}

// A desk's High= names the leading digits its cards share; each view takes
// the part it lacks.
TEST(HighDigits, DeskSettingServesEveryView)
{
    std::string error;
    const auto four = ParseLeadingHigh("0a00", &error);
    ASSERT_TRUE(four) << error;
    EXPECT_EQ(*four, 0x0A00ULL);
    // Two digits are the card's top byte, so they move up: "0A" means 0x0A00, the same as "0a00",
    // and not 0x000A. An empty setting is valid and means 0, whereas three digits are refused.
    EXPECT_EQ(ParseLeadingHigh("0A", &error), 0x0A00ULL) << error;
    EXPECT_EQ(ParseLeadingHigh("", &error), 0ULL) << error;
    EXPECT_FALSE(ParseLeadingHigh("0A0", &error));
    EXPECT_NE(error.find("two or four"), std::string::npos) << error;
    EXPECT_FALSE(ParseLeadingHigh("0A0000", &error));

    // Four digits cover bits 24 to 39. A 32-bit view lacks only the upper two, so 0x1122 becomes
    // 0x11 for Dez10 and W34; the 24-bit W26 takes it whole, and the 40-bit views take 0.
    const std::uint64_t desk = 0x1122;
    EXPECT_EQ(HighForView(desk, NumberView::Hex), 0ULL);
    EXPECT_EQ(HighForView(desk, NumberView::Dez13), 0ULL);
    EXPECT_EQ(HighForView(desk, NumberView::Dez10), 0x11ULL);
    EXPECT_EQ(HighForView(desk, NumberView::W34), 0x11ULL);
    EXPECT_EQ(HighForView(desk, NumberView::W26), 0x1122ULL);
    for (const NumberView view : AllNumberViews()) {
        SCOPED_TRACE(std::string(NumberViewName(view)));
        // Joins the pieces for every view: the text carries the low bits, HighForView the rest,
        // and together they must give the full card again.
        const auto back = ParseNumberView(view, FormatNumberView(0x1122334455, view), HighForView(desk, view), &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(*back, 0x1122334455ULL);
    }
}

}  // namespace
