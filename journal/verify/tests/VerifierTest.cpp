// Which written card each read decides, played as scripts of writes, reads
// and the clock.

#include "journal/verify/Verifier.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace carddesk {
// Found by GoogleTest through the outcome's own namespace.
inline void PrintTo(const VerifyOutcome &o, std::ostream *os)
{
    *os << "row " << o.frameId << " " << VerifyResultName(o.result) << " written " << std::hex << o.cardWritten;
    if (o.cardRead)
        *os << " read " << *o.cardRead;
    *os << std::dec << " (" << o.bitsCompared << " bits)";
}
}  // namespace carddesk

using namespace carddesk;
using namespace std::chrono_literals;

namespace {

// The two differ in their low 32 bits as well, 00BC614E against 345678AB, so neither could pass
// for the other even in a decimal read.
constexpr std::uint64_t kA = 0x0000BC614EULL;
constexpr std::uint64_t kB = 0x12345678ABULL;
// Writes wait ten seconds in every script.
constexpr auto kTimeout = 10s;

struct Step {
    enum Kind { Sent, Read, Clock } kind;
    int atMs;
    int row = 0;  // Sent
    std::uint64_t card = 0;
    bool autoWrite = false;  // Sent: an auto-write tick
    int bits = 40;           // Read: how many bits the reader tells
};

Step Sent(int atMs, int row, std::uint64_t card, bool autoWrite = false)
{
    return {Step::Sent, atMs, row, card, autoWrite, 40};
}
Step Read(int atMs, std::uint64_t card, int bits = 40)
{
    return {Step::Read, atMs, 0, card, false, bits};
}
Step At(int atMs)
{
    return {Step::Clock, atMs};
}

VerifyOutcome Verified(int row, std::uint64_t card)
{
    return {std::to_string(row), card, card, 40, VerifyResult::Verified};
}
VerifyOutcome Mismatch(int row, std::uint64_t written, std::uint64_t read)
{
    return {std::to_string(row), written, read, 40, VerifyResult::Mismatch};
}
VerifyOutcome NoRead(int row, std::uint64_t written)
{
    return {std::to_string(row), written, std::nullopt, 40, VerifyResult::NoRead};
}

struct Script {
    const char *name;
    std::vector<Step> steps;
    std::vector<VerifyOutcome> outcomes;
    // Writes with no outcome when the script ends. The default of 0 makes a script fail if it
    // leaves one waiting without saying so.
    std::size_t stillWaiting = 0;
    friend void PrintTo(const Script &s, std::ostream *os) { *os << s.name; }
};

class VerifierScript : public ::testing::TestWithParam<Script> {};

TEST_P(VerifierScript, DecidesEachWriteOnce)
{
    const Script &s = GetParam();
    Verifier v(kTimeout);
    const Verifier::TimePoint start{};
    std::vector<VerifyOutcome> got;
    for (const Step &step : s.steps) {
        const auto at = start + std::chrono::milliseconds(step.atMs);
        std::vector<VerifyOutcome> now;
        switch (step.kind) {
        case Step::Sent:
            now = v.frameSent(std::to_string(step.row), step.card, step.autoWrite, at);
            break;
        case Step::Read:
            now = v.cardRead(CardRead{step.card, step.bits, {}}, at);
            break;
        case Step::Clock:
            now = v.expire(at);
            break;
        }
        got.insert(got.end(), now.begin(), now.end());
    }
    EXPECT_EQ(got, s.outcomes);
    EXPECT_EQ(v.waiting(), s.stillWaiting);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Scripts, VerifierScript, ::testing::Values(
    Script{"ReadHoldsTheNumber", {Sent(0, 1, kA), Read(300, kA)}, {Verified(1, kA)}},
    Script{"ReadHoldsAnotherNumber", {Sent(0, 1, kA), Read(300, kB)}, {Mismatch(1, kA, kB)}},
    Script{"NothingReadInTime", {Sent(0, 1, kA), At(9999), At(10000)}, {NoRead(1, kA)}},
    Script{"FirstReadDecides", {Sent(0, 1, kA), Read(100, kB), Read(200, kA)}, {Mismatch(1, kA, kB)}},
    Script{"ReadWithNothingWaitingIsIgnored", {Read(0, kB), Sent(10, 1, kA), Read(20, kA)}, {Verified(1, kA)}},
    Script{"ReadTakenBeforeTheWriteIsNotItsRead", {Sent(1000, 1, kA), Read(999, kB), Read(1200, kA)},
           {Verified(1, kA)}},
    Script{"WritesWaitInOrder", {Sent(0, 1, kA), Sent(100, 2, kB), Read(200, kA), Read(300, kB)},
           {Verified(1, kA), Verified(2, kB)}},
    Script{"LateReadIsNotMatchedToTheNextCard",
           {Sent(0, 1, kA), Read(10000, kA), Sent(10500, 2, kB), Read(10600, kB)},
           {NoRead(1, kA), Verified(2, kB)}},
    Script{"ReadAfterTimeoutDecidesNothing", {Sent(0, 1, kA), Read(12000, kA), At(30000)}, {NoRead(1, kA)}},
    Script{"TimeoutsComeBeforeTheRead", {Sent(0, 1, kA), Sent(5000, 2, kB), Read(11000, kB)},
           {NoRead(1, kA), Verified(2, kB)}},
    Script{"ProgramEndsWhileWaiting", {Sent(0, 1, kA), Read(100, kA), Sent(200, 2, kB)}, {Verified(1, kA)}, 1},
    Script{"DecimalReadComparesLow32",
           {Sent(0, 1, 0xAB0000BC61ULL), Read(100, 0x0000BC61ULL, 32),
            Sent(200, 2, kA), Read(300, 0x00BC614FULL, 32)},
           {VerifyOutcome{"1", 0xAB0000BC61ULL, 0x0000BC61ULL, 32, VerifyResult::Verified},
            VerifyOutcome{"2", kA, 0x00BC614FULL, 32, VerifyResult::Mismatch}}},
    // A Wiegand 26 reader behind a converter: the second byte of the card is
    // not on its line, and a card whose second byte is not 0 still verifies.
    Script{"W26ReadComparesLow24",
           {Sent(0, 1, 0x0A4D4D7603ULL), Read(100, 0x4D7603ULL, 24),
            Sent(200, 2, 0x0A4D4D7603ULL), Read(300, 0x4D7604ULL, 24)},
           {VerifyOutcome{"1", 0x0A4D4D7603ULL, 0x4D7603ULL, 24, VerifyResult::Verified},
            VerifyOutcome{"2", 0x0A4D4D7603ULL, 0x4D7604ULL, 24, VerifyResult::Mismatch}}},
    Script{"AutoWriteOneOutcomePerTick",
           {Sent(0, 1, kA, true), Read(100, kA), Read(200, kA), Read(300, kA),
            Sent(1000, 2, kA, true), Read(1100, kA), Read(1200, kB)},
           {Verified(1, kA), Verified(2, kA)}},
    Script{"AutoWriteTickReplacesTheRunsTickStillWaiting",
           {Sent(0, 1, kA, true), Sent(1000, 2, kA, true), Sent(2000, 3, kA, true), Read(2100, kB), At(60000)},
           {Mismatch(3, kA, kB)}},
    Script{"AutoWriteLastTickTimesOut",
           {Sent(0, 1, kA, true), Read(100, kA), Sent(1000, 2, kA, true), At(11000)},
           {Verified(1, kA), NoRead(2, kA)}},
    Script{"ManualWriteKeepsItsPlaceBesideARun",
           {Sent(0, 1, kB), Sent(100, 2, kA, true), Sent(200, 3, kA, true), Read(300, kB), Read(400, kA)},
           {Verified(1, kB), Verified(3, kA)}}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(Verifier, DeadlineIsTheFirstWaitingWritesEnd)
{
    Verifier v(kTimeout);
    const Verifier::TimePoint start{};
    EXPECT_FALSE(v.nextDeadline().has_value());
    v.frameSent("1", kA, false, start + 2s);
    v.frameSent("2", kB, false, start + 5s);
    EXPECT_EQ(v.nextDeadline(), start + 12s);
    v.cardRead(CardRead{kA, 40, {}}, start + 3s);
    EXPECT_EQ(v.nextDeadline(), start + 15s);
    EXPECT_EQ(v.expire(start + 15s).size(), 1U);
    EXPECT_FALSE(v.nextDeadline().has_value());
}

TEST(Verifier, CardsAreFortyBits)
{
    // A caller's stray high bits do not turn a good card into a mismatch.
    Verifier v(kTimeout);
    const Verifier::TimePoint start{};
    v.frameSent("1", 0xFF00'0000BC614EULL, false, start);
    const auto got = v.cardRead(CardRead{kA, 40, {}}, start + 1s);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], Verified(1, kA));
}

}  // namespace
