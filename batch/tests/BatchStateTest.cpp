// A batch's state from its rows alone: every way a number's rows can run,
// and where the batch stands after each.

#include "batch/logic/BatchPlan.h"
#include "batch/logic/BatchRows.h"
#include "batch/logic/BatchState.h"

#include <gtest/gtest.h>

using namespace carddesk;

namespace {

// Feeds journal rows one at a time to a batch's state and checks where each number, and the batch
// as a whole, ends up. A small desk starts from three planned numbers, builds each further row
// from the number's present state and keeps the rows it applied. Every script in the table is then
// played a second time from those rows, which must lead to the same place. Separate tests cover
// rows of other batches, a second plan of the same name, the reason kept with a void, and the
// progress text.
const QString kBatch = QStringLiteral("north");

// A state over a three-number plan, and the steps a desk takes on it, each
// recorded as the window records it.
struct Desk {
    BatchState state{kBatch};
    // Holds refused rows too, as the journal would, so the replay must pass over the same ones
    // again.
    std::vector<JournalEntry> rows;

    Desk()
    {
        for (const JournalEntry &e : PlanRows({kBatch, 1, {0x334455, 0x334456, 0x334457}, QStringLiteral("test")}))
            take(e);
    }
    // Returns whether the state accepted the row. The row is kept before that is known.
    bool take(const JournalEntry &e)
    {
        rows.push_back(e);
        return state.apply(e);
    }
    // Positions count from 1 to 3 here, and one outside the plan must not be asked for. The
    // reference is to the state's own number, so it changes with the next row applied.
    const BatchNumber &n(int position) const { return *state.at(position); }
    void write(int position, bool sent = true)
    {
        take(BatchFrameRow(kBatch, n(position), QStringLiteral("COM1"), QStringLiteral("/dev/pts/1"), sent, {}));
    }
    // An empty read means the reader got nothing. Any value other than the card's own number is a
    // mismatch, and 0 is such a value.
    void check(int position, std::optional<std::uint64_t> read)
    {
        VerifyOutcome o;
        o.cardWritten = n(position).card;
        o.cardRead = read;
        o.result = !read                       ? VerifyResult::NoRead
                   : *read == n(position).card ? VerifyResult::Verified
                                               : VerifyResult::Mismatch;
        take(BatchCheckRow(kBatch, n(position), QStringLiteral("COM2"), QStringLiteral("/dev/pts/2"), o));
    }
    void verify(int position) { check(position, n(position).card); }
};

struct Script {
    const char *name;
    std::function<void(Desk &)> steps;
    Stand firstStand;
    // An index counted from 0, unlike the positions, so 1 means the card at position 2. Empty once
    // there is nothing left to write.
    std::optional<std::size_t> current;
    // Left is planned less verified, unchecked and skipped. A void is not taken off, because its
    // number still has to go on another card.
    BatchCounts counts;  // planned, verified, unchecked, voided, skipped, left
};

class ScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(ScriptTest, GivesTheStandAndCounts)
{
    Desk desk;
    GetParam().steps(desk);
    EXPECT_EQ(desk.n(1).stand, GetParam().firstStand);
    EXPECT_EQ(desk.state.current(), GetParam().current);
    const BatchCounts c = desk.state.counts(), want = GetParam().counts;
    EXPECT_EQ(c.planned, want.planned);
    EXPECT_EQ(c.verified, want.verified);
    EXPECT_EQ(c.unchecked, want.unchecked);
    EXPECT_EQ(c.voided, want.voided);
    EXPECT_EQ(c.skipped, want.skipped);
    EXPECT_EQ(c.left, want.left);
    // The batch is finished exactly when no number is current.
    EXPECT_EQ(desk.state.finished(), !GetParam().current);

    // The same rows read again, as after a crash, give the same state.
    BatchState again(kBatch);
    for (const JournalEntry &e : desk.rows)
        again.apply(e);
    EXPECT_EQ(again.current(), desk.state.current());
    for (int p = 1; p <= 3; ++p)
        EXPECT_EQ(again.at(p)->stand, desk.n(p).stand) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptTest,
    ::testing::Values(
        Script{"JustPlanned", [](Desk &) {}, Stand::Blank, 0, {3, 0, 0, 0, 0, 3}},
        Script{"FrameWentReadNeverCame", [](Desk &d) { d.write(1); }, Stand::AwaitingRead, 0, {3, 0, 0, 0, 0, 3}},
        Script{"FrameNotSentChangesNothing", [](Desk &d) { d.write(1, false); }, Stand::Blank, 0, {3, 0, 0, 0, 0, 3}},
        Script{"VerifiedMovesOn",
               [](Desk &d) {
                   d.write(1);
                   d.verify(1);
               },
               Stand::Verified,
               1,
               {3, 1, 0, 0, 0, 2}},
        Script{"MismatchStopsOnTheCard",
               [](Desk &d) {
                   d.write(1);
                   d.check(1, 0);
               },
               Stand::Mismatch,
               0,
               {3, 0, 0, 0, 0, 3}},
        Script{"RetryAfterNoRead",
               [](Desk &d) {
                   d.write(1);
                   d.check(1, std::nullopt);
                   // Another frame may follow a failed read without a void in between, so the
                   // voided count stays 0.
                   d.write(1);
                   d.verify(1);
               },
               Stand::Verified,
               1,
               {3, 1, 0, 0, 0, 2}},
        Script{"VoidPutsTheSameNumberOnTheNextCard",
               [](Desk &d) {
                   d.write(1);
                   d.check(1, 0);
                   // Void returns the number to Blank and keeps it current: the card is lost, not
                   // the number.
                   d.take(BatchVoidRow(kBatch, d.n(1), QStringLiteral("cracked")));
               },
               Stand::Blank,
               0,
               {3, 0, 0, 1, 0, 3}},
        Script{"SkipMovesOnWithoutIssuing",
               [](Desk &d) {
                   d.write(1);
                   d.check(1, std::nullopt);
                   d.take(BatchSkipRow(kBatch, d.n(1), {}));
               },
               Stand::Skipped,
               1,
               {3, 0, 0, 0, 1, 2}},
        Script{"UncheckedWithNoReader",
               [](Desk &d) {
                   d.write(1);
                   // An unchecked number moves the batch on like a verified one, but is counted
                   // apart from it.
                   d.take(BatchUncheckedRow(kBatch, d.n(1), QStringLiteral("no reader")));
               },
               Stand::Unchecked,
               1,
               {3, 0, 1, 0, 0, 2}},
        Script{"ACheckOfAnOlderFrameIsNotTheCards",
               [](Desk &d) {
                   d.write(1);
                   // A copy, because n() gives a reference that the second write would change. The
                   // copy still belongs to the first frame, so a check built from it is refused
                   // even though the number read is right.
                   const BatchNumber before = d.n(1);
                   d.write(1);
                   VerifyOutcome o;
                   o.cardRead = before.card;
                   o.result = VerifyResult::Verified;
                   EXPECT_FALSE(d.take(BatchCheckRow(kBatch, before, {}, {}, o)));
               },
               Stand::AwaitingRead,
               0,
               {3, 0, 0, 0, 0, 3}},
        Script{"AVerifiedNumberIsNotVoidedOrWrittenAgain",
               [](Desk &d) {
                   d.write(1);
                   d.verify(1);
                   // Verified is final: a void, a skip and another frame are each refused, and the
                   // counts stay as they were.
                   EXPECT_FALSE(d.take(BatchVoidRow(kBatch, d.n(1), {})));
                   EXPECT_FALSE(d.take(BatchSkipRow(kBatch, d.n(1), {})));
                   EXPECT_FALSE(
                       d.take(BatchFrameRow(kBatch, d.n(1), QStringLiteral("COM1"), QString(), true, QString())));
               },
               Stand::Verified,
               1,
               {3, 1, 0, 0, 0, 2}},
        Script{"EveryNumberDoneFinishesTheBatch",
               [](Desk &d) {
                   // All three frames go out before a check comes in, so rows of different numbers
                   // may interleave. Position 2 is voided once and then verified on its second
                   // card; position 3 is skipped while it awaits its read. That leaves 3 - 2 - 1 =
                   // 0.
                   for (int p = 1; p <= 3; ++p)
                       d.write(p);
                   d.verify(1);
                   d.check(2, 0x11);
                   d.take(BatchVoidRow(kBatch, d.n(2), QStringLiteral("bent")));
                   d.write(2);
                   d.verify(2);
                   d.take(BatchSkipRow(kBatch, d.n(3), QStringLiteral("lost")));
               },
               Stand::Verified,
               std::nullopt,
               {3, 2, 0, 1, 1, 0}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(BatchStateTest, OtherBatchesAndASecondPlanOfTheNameArePassedOver)
{
    BatchState state(kBatch);
    for (const JournalEntry &e : PlanRows({QStringLiteral("south"), 1, {0x1}, {}}))
        EXPECT_FALSE(state.apply(e));
    EXPECT_FALSE(state.planned());
    for (const JournalEntry &e : PlanRows({kBatch, 1, {0x1, 0x2}, {}}))
        EXPECT_TRUE(state.apply(e));
    // Every row of the second plan is refused, its third number included, so the batch does not
    // grow from 2 to 3 and position 2 keeps card 2 instead of 8.
    for (const JournalEntry &e : PlanRows({kBatch, 1, {0x7, 0x8, 0x9}, {}}))
        EXPECT_FALSE(state.apply(e));
    EXPECT_EQ(state.numbers().size(), 2u);
    EXPECT_EQ(state.at(2)->card, 0x2u);
}

TEST(BatchStateTest, VoidKeepsThePhysicalCardsFault)
{
    Desk d;
    d.write(1);
    d.check(1, 0xAB);
    // The row must be built before it is applied, while the number still holds the mismatch. What
    // was read goes in front of the given reason, as ten hex digits. Applying the row puts the
    // number back to planned, and the reason lives on in voidReasons.
    const JournalEntry voided = BatchVoidRow(kBatch, d.n(1), QStringLiteral("cracked"));
    EXPECT_EQ(voided.reason, QStringLiteral("the card holds 00000000AB; cracked"));
    d.take(voided);
    EXPECT_EQ(d.n(1).voidReasons, QStringList{voided.reason});
    EXPECT_EQ(d.n(1).stateWord(), QStringLiteral("planned"));
}

TEST(BatchStateTest, ProgressLine)
{
    // The text prints the counts as given and works nothing out: left stays 362 after unchecked is
    // set to 3. The unchecked part appears only when it is not 0.
    BatchCounts c;
    c.planned = 500;
    c.verified = 137;
    c.voided = 2;
    c.skipped = 1;
    c.left = 362;
    EXPECT_EQ(ProgressText(c), QStringLiteral("137 of 500 verified · 2 void · 1 skipped · 362 left"));
    c.unchecked = 3;
    EXPECT_EQ(ProgressText(c), QStringLiteral("137 of 500 verified · 3 unchecked · 2 void · 1 skipped · 362 left"));
}

}  // namespace
