// A batch's numbers from a range or a list, and what a plan refuses.

#include "batch/logic/BatchPlan.h"
#include "batch/logic/BatchSettings.h"

#include <gtest/gtest.h>

using namespace carddesk;

namespace {

// Checks how a batch's numbers are worked out, from a start and a count or from a text list, and
// how a bad request is turned away with a reason. The cases hand text to plain functions and
// compare the resulting card values, so no journal is needed. Later tests look for two numbers
// that one panel cannot tell apart, try the names a batch may have, follow a plan into its rows,
// and combine the user's settings with the desk's.
struct RangeCase {
    const char *name;
    const char *first;
    qint64 count;
    qint64 step;
    // Fills the bits above those the view covers, lined up with the top 16 of 40. Under W26,
    // 0x1122 in front of 334455 gives 1122334455.
    std::uint64_t leadingHigh;
    std::vector<std::uint64_t> firstCards;  // the first numbers expected
    std::uint64_t last;                     // the last one
    const char *refusal;                    // part of the reason, when refused
};

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

// A case with a refusal must yield no numbers and a reason containing that text. The others
// compare the size, the first few cards and the last one, so a range of 500 is checked without
// listing it.
TEST_P(RangeTest, CountsInTheViewsBits)
{
    const RangeCase &c = GetParam();
    QString error;
    const auto cards = RangeNumbers(QString::fromLatin1(c.first), c.count, c.step, c.leadingHigh, &error);
    if (c.refusal) {
        ASSERT_FALSE(cards);
        EXPECT_TRUE(error.contains(QLatin1String(c.refusal))) << error.toStdString();
        return;
    }
    ASSERT_TRUE(cards) << error.toStdString();
    ASSERT_EQ(cards->size(), std::size_t(c.count));
    for (std::size_t i = 0; i < c.firstCards.size(); ++i)
        EXPECT_EQ((*cards)[i], c.firstCards[i]) << i;
    EXPECT_EQ(cards->back(), c.last);
}

// W26 counts through all 24 bits: after 051,65535 (33FFFF) comes 340000, which is 052,0. W26-8
// refuses that same step, as its range must stay in one facility code. For the Dez10 refusal,
// 4294967290 + 3 × 2 is 4294967296, one more than 32 bits hold. The last argument makes each
// case's name part of its test name, so the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Views, RangeTest,
    ::testing::Values(
        RangeCase{"W26FromTheSitesOrder", "w26:051,17493", 500, 1, 0, {0x334455, 0x334456}, 0x334455 + 499, nullptr},
        RangeCase{
            "W26TakesTheDesksHighBits", "w26:051,17493", 2, 1, 0x1122, {0x1122334455ull}, 0x1122334456ull, nullptr},
        RangeCase{"W26AcrossAFacilityCode", "w26:051,65535", 2, 1, 0, {0x33FFFF}, 0x340000, nullptr},
        RangeCase{"Dez10WithAStep",
                  "dez10:0573785173",
                  3,
                  10,
                  0,
                  {0x1122334455ull - 0x1100000000ull},
                  0x22334455 + 20,
                  nullptr},
        RangeCase{"HexWhole", "hex:1122334455", 1, 1, 0, {0x1122334455ull}, 0x1122334455ull, nullptr},
        RangeCase{"W26PastItsLastNumber", "w26:255,65535", 2, 1, 0, {}, 0, "runs past the largest number"},
        RangeCase{"Dez10PastItsLastNumber", "dez10:4294967290", 4, 2, 0, {}, 0, "runs past"},
        RangeCase{"W26_8WithinOneFacilityCode", "w26-8:05165535", 2, 1, 0, {}, 0, "one facility code"},
        RangeCase{"NoView", "17493", 1, 1, 0, {}, 0, "VIEW:VALUE"},
        RangeCase{"UnknownView", "w27:051,17493", 1, 1, 0, {}, 0, "not a view"},
        RangeCase{"FacilityCodeTooLarge", "w26:256,17493", 1, 1, 0, {}, 0, "the first number"},
        RangeCase{"NoNumbers", "w26:051,17493", 0, 1, 0, {}, 0, "1 to"},
        RangeCase{"NoStep", "w26:051,17493", 3, 0, 0, {}, 0, "step"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ListTest, TakesOneNumberALineInItsView)
{
    QString error;
    const auto cards = ListNumbers(QStringLiteral(
                                       "\xEF\xBB\xBF# the north wing\n051,17493\r\n\n 051/17494 \n051 17495"),
                                   NumberView::W26, 0, &error);
    // The byte-order mark above is the UTF-8 bytes read as Latin-1; a file
    // read as UTF-8 gives the mark itself, tried below.
    EXPECT_FALSE(cards);
    const auto fromUtf8 = ListNumbers(QString::fromUtf8(
                                          "\xEF\xBB\xBF# the north wing\n051,17493\r\n\n 051/17494 \n051 17495"),
                                      NumberView::W26, 0, &error);
    ASSERT_TRUE(fromUtf8) << error.toStdString();
    // The comment, the blank line, the CRLF ending and the spaces around a number are passed over;
    // a comma, a slash or a space may part the two halves, and the last line needs no newline.
    EXPECT_EQ(*fromUtf8, (std::vector<std::uint64_t>{0x334455, 0x334456, 0x334457}));
}

TEST(ListTest, RefusesALineWithItsNumber)
{
    const struct {
        const char *name;
        const char *text;
        const char *reason;
    } cases[] = {
        {"malformed", "051,17493\n051,x\n", "line 2: 051,x"},
        {"twice", "051,17493\n051,17494\n051,17493\n", "line 3: 051,17493 is in the list twice"},
        {"empty", "# nothing\n\n", "no number"},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(ListNumbers(QString::fromLatin1(c.text), NumberView::W26, 0, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << error.toStdString();
    }
}

// Two numbers that differ only in bits the panel does not read are one
// credential: a plan holding both would give two people the same doors.
TEST(PlanTest, FindsTwoNumbersThatAreOneCredentialToThePanel)
{
    // W26 reads the low 24 bits: 4D7603, 4D7604 and 4D7603 again, so the first and third are one
    // credential. Dez10 reads 32 bits and still tells 004D7603 from 014D7603. The pair holds
    // indexes counted from 0, the earlier one first.
    const std::vector<std::uint64_t> cards{0x0A004D7603ull, 0x0A004D7604ull, 0x0A014D7603ull};
    EXPECT_FALSE(SameCredentialInPlan(cards, NumberView::Hex));
    EXPECT_FALSE(SameCredentialInPlan(cards, NumberView::Dez10));
    const auto pair = SameCredentialInPlan(cards, NumberView::W26);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, 0u);
    EXPECT_EQ(pair->second, 2u);
}

TEST(PlanTest, NamesThatAreRefused)
{
    // Blank names, spaces at either end, a leading dash and control characters are refused.
    // Quotes, commas and spaces inside a name are allowed. The reason is optional, so null may be
    // passed for it.
    for (const char *bad : {"", "  ", " north", "north ", "-rf", "a\nb", "tab\there"})
        EXPECT_FALSE(CheckBatchName(QString::fromLatin1(bad), nullptr)) << bad;
    for (const char *good : {"north wing", "2027-01 fobs", "O'Brien's \"batch\", one"})
        EXPECT_TRUE(CheckBatchName(QString::fromLatin1(good), nullptr)) << good;
    EXPECT_TRUE(CheckBatchName(QStringLiteral("北楼"), nullptr));
}

TEST(PlanTest, RowsHoldThePlanThenEachNumberInOrder)
{
    // Two numbers make three rows, the plan's own row first. Row index and position therefore
    // agree: rows[2] is position 2, with its card written as ten hex digits.
    BatchPlan plan{QStringLiteral("north"), 3, {0x334455, 0x334456}, QStringLiteral("from w26:051,17493")};
    const std::vector<JournalEntry> rows = PlanRows(plan);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::Plan);
    EXPECT_EQ(rows[0].portName, QStringLiteral("COM3"));
    EXPECT_EQ(rows[2].outcome, JournalOutcome::Planned);
    EXPECT_EQ(rows[2].position, 2);
    EXPECT_EQ(rows[2].cardHex, QStringLiteral("0000334456"));
    for (const JournalEntry &e : rows)
        EXPECT_EQ(e.batch, QStringLiteral("north"));
}

TEST(SettingsTest, TheUsersFileFirstAndARefusedValueSaid)
{
    // The files are merged key by key, not one in place of the other: Show comes from the user's
    // file, while High and Panel, which that file does not set, come from the desk's. High is read
    // as hex.
    const DeskNumbers n = DeskNumbersFromTexts("[Numbers]\nShow=w26, hex\n", QStringLiteral("user.ini"),
                                               "[Numbers]\nShow=hex\nHigh=0A00\n[Issuing]\nPanel=w34\n",
                                               QStringLiteral("desk.ini"));
    EXPECT_EQ(n.show, (std::vector<NumberView>{NumberView::W26, NumberView::Hex}));
    EXPECT_EQ(n.leadingHigh, 0x0A00u);
    EXPECT_EQ(n.panel, NumberView::W34);
    EXPECT_TRUE(n.problems.isEmpty());

    const DeskNumbers bad = DeskNumbersFromTexts("[Issuing]\nPanel=wiegand\n", QStringLiteral("user.ini"), "", {});
    // A value that is no view does not stop the loading. The panel falls back to Hex, which
    // compares all 40 bits, and the problem names the file, section and key to correct.
    EXPECT_EQ(bad.panel, NumberView::Hex);
    ASSERT_EQ(bad.problems.size(), 1);
    EXPECT_TRUE(bad.problems[0].contains(QStringLiteral("user.ini: [Issuing] Panel=wiegand")))
        << bad.problems[0].toStdString();
}

}  // namespace
