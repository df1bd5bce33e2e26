/*
 * Runs the decoder through a table of scripts and compares what it says with what is expected.
 * Each case feeds byte chunks and spells of quiet to a fresh decoder, gathers the describe() text
 * of the events in order and checks the whole log at the end. A frame here is 66 99 followed by
 * five number bytes, and the cases split it, join it to others, cut it short or surround it with
 * stray bytes. A separate test looks at an event's own kind and card number instead of its text.
 */
#include "tools/encoder-sim/EncoderFrameDecoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using carddesk::EncoderFrameDecoder;

namespace {

// One step fed to the decoder: bytes, or a spell of quiet on the line.
struct Step {
    std::vector<std::uint8_t> bytes;
    int quietMs = -1;  // >= 0: a quiet tick instead of bytes
};

Step Bytes(std::vector<std::uint8_t> b)
{
    return {std::move(b), -1};
}
Step Quiet(int ms)
{
    return {{}, ms};
}

struct DecoderCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<std::string> log;  // describe() of every event, in order
    // A case that leaves this out still demands that the decoder hold no partial frame at the end.
    bool pendingAtEnd = false;
    // GoogleTest finds this by its name and prints the case name in failures instead of the
    // struct's raw bytes.
    friend void PrintTo(const DecoderCase &c, std::ostream *os) { *os << c.name; }
};

class EncoderFrameDecoderTable : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(EncoderFrameDecoderTable, TurnsBytesIntoEvents)
{
    EncoderFrameDecoder decoder;
    std::vector<std::string> log;
    for (const Step &step : GetParam().steps) {
        // The sign of quietMs alone picks the call, so a step with no bytes and -1 would still be
        // a feed.
        const auto events = step.quietMs >= 0 ? decoder.quiet(step.quietMs) : decoder.feed(step.bytes);
        for (const auto &e : events)
            log.push_back(e.describe());
    }
    EXPECT_EQ(log, GetParam().log);
    // An empty log fits both a decoder that is still waiting and one that dropped its bytes
    // without a word; pending() tells them apart.
    EXPECT_EQ(decoder.pending(), GetParam().pendingAtEnd);
}

// The number bytes go most significant first: 00 00 BC 61 4E is 0xBC614E, which is 12345678 in
// decimal.
const std::vector<std::uint8_t> kFrame12345678 = {0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E};

// The quiet cases pin the limit from both sides: 199 ms leaves 66 99 12 pending with no event, 200
// ms turns 66 99 00 into an error. Case names become test names, so they must be unique and hold
// no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderFrameDecoderTable,
    ::testing::Values(
        DecoderCase{"WholeFrame", {Bytes(kFrame12345678)}, {"card 0000BC614E"}},
        DecoderCase{"FrameInThreePieces",
                    {Bytes({0x66}), Bytes({0x99, 0x00, 0x00}), Quiet(150), Bytes({0xBC, 0x61, 0x4E})},
                    {"card 0000BC614E"}},
        DecoderCase{"BackToBack",
                    {Bytes({0x66, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66, 0x99, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})},
                    {"card 0000000000", "card 00FFFFFFFF"}},
        DecoderCase{"StartBytesInsideTheNumberAreNumber",
                    {Bytes({0x66, 0x99, 0x66, 0x99, 0x66, 0x99, 0x66})},
                    {"card 6699669966"}},
        DecoderCase{"StrayBytes",
                    {Bytes({0x41, 0x0D, 0x99})},
                    {"error: stray byte 41", "error: stray byte 0D", "error: stray byte 99"}},
        DecoderCase{"StartWithoutItsSecondByte",
                    {Bytes({0x66, 0x41})},
                    {"error: stray byte 66", "error: stray byte 41"}},
        DecoderCase{"DoubledFirstStartByte",
                    {Bytes({0x66, 0x66, 0x99, 0x01, 0x02, 0x03, 0x04, 0x05})},
                    {"error: stray byte 66", "card 0102030405"}},
        DecoderCase{"IncompleteOnQuiet", {Bytes({0x66, 0x99, 0x00}), Quiet(200)}, {"error: incomplete frame 66 99 00"}},
        DecoderCase{"LoneStartOnQuiet", {Bytes({0x66}), Quiet(250)}, {"error: incomplete frame 66"}},
        DecoderCase{"ShortQuietKeepsWaiting", {Bytes({0x66, 0x99, 0x12}), Quiet(199)}, {}, true},
        DecoderCase{"QuietWithNothingPending", {Quiet(1000)}, {}},
        // The fault a short frame causes at a real encoder: the next frame's
        // bytes complete it when they follow at once.
        DecoderCase{"ShortFrameSwallowsTheNext",
                    {Bytes({0x66, 0x99, 0x12, 0x34, 0x56}), Bytes(kFrame12345678)},
                    {"card 1234566699", "error: stray byte 00", "error: stray byte 00", "error: stray byte BC",
                     "error: stray byte 61", "error: stray byte 4E"}},
        DecoderCase{"FrameAfterGarbage",
                    {Bytes({0xFF, 0x00, 0x66}), Bytes(kFrame12345678)},
                    {"error: stray byte FF", "error: stray byte 00", "error: stray byte 66", "card 0000BC614E"}},
        DecoderCase{"FrameAfterIncomplete",
                    {Bytes({0x66, 0x99, 0x01}), Quiet(300), Bytes(kFrame12345678)},
                    {"error: incomplete frame 66 99 01", "card 0000BC614E"}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(EncoderEvent, CardNumberIsTenUpperCaseHexDigits)
{
    EncoderFrameDecoder decoder;
    const auto events = decoder.feed(std::vector<std::uint8_t>{0x66, 0x99, 0xAB, 0xCD, 0xEF, 0x01, 0x23});
    // Stops the test here if the count is wrong, since events[0] below needs an element.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, carddesk::EncoderEvent::Kind::Frame);
    EXPECT_EQ(events[0].cardNumber(), "ABCDEF0123");
}

}  // namespace
