/*
 * Checks the text form of line settings and what they become in a termios structure. A
 * parameterised suite sends each text through parse and expects either given settings or a
 * refusal, one test writes settings out and reads them back, and one applies a table of settings
 * to a termios whose flags were set the wrong way first.
 */
#include "platform/serial/LineSettings.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <termios.h>

using namespace carddesk;

namespace {

// One text and what parse must make of it. The expected settings are compared only when valid is
// true, so refused rows leave them as {}.
struct ParseCase {
    const char *text;
    bool valid;
    LineSettings expected;
};

class LineSettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LineSettingsParse, ReadsTheDeskText)
{
    const auto &c = GetParam();
    // Fields may come in any order and letter case, and a missing one takes its default:
    // "parity=M" gives 9600, M, 8, 1.
    const auto parsed = LineSettings::parse(c.text);
    // This has to be an ASSERT: it ends the test on a mismatch, before the lines below could read
    // an empty result.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// GoogleTest finds this by its name and argument type, and shows the text in a failure instead of
// the raw bytes of the struct.
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, LineSettingsParse,
    ::testing::Values(ParseCase{"baud=9600 parity=N data=8 stop=1", true, {9600, 'N', 8, 1}},
                      ParseCase{"BAUD=4800  parity=e data=7 stop=2", true, {4800, 'E', 7, 2}},
                      ParseCase{"stop=2 data=5 parity=S baud=115200", true, {115200, 'S', 5, 2}},
                      ParseCase{"parity=M", true, {9600, 'M', 8, 1}},
                      ParseCase{"", true, {9600, 'N', 8, 1}},
                      ParseCase{"baud=9601 parity=N data=8 stop=1", false, {}},
                      ParseCase{"baud=96x0", false, {}},
                      ParseCase{"baud=", false, {}},
                      ParseCase{"parity=X", false, {}},
                      ParseCase{"parity=NN", false, {}},
                      ParseCase{"data=9", false, {}},
                      ParseCase{"data=4", false, {}},
                      ParseCase{"stop=3", false, {}},
                      ParseCase{"stop=1.5", false, {}},
                      ParseCase{"speed=9600", false, {}},
                      ParseCase{"baud 9600", false, {}},
                      ParseCase{"baud=99999999999999", false, {}}),
    [](const ::testing::TestParamInfo<ParseCase> &p) { return "Case" + std::to_string(p.index); });
// clang-format on

TEST(LineSettings, TextRoundTrips)
{
    // All four values differ from the defaults 9600, N, 8, 1, so a field lost on the way out or
    // back would show.
    const LineSettings s{19200, 'O', 7, 2};
    EXPECT_EQ(s.text(), "baud=19200 parity=O data=7 stop=2");
    EXPECT_EQ(LineSettings::parse(s.text()), s);
}

TEST(LineSettings, AppliesRawBinaryAttributes)
{
    struct Case {
        LineSettings s;
        tcflag_t size;
        // Even parity sets PARENB alone and odd adds PARODD. Mark and space set CMSPAR as well,
        // mark with PARODD and space without it.
        bool parenb, parodd, cmspar, cstopb;
    };
    // clang-format off
    const Case cases[] = {
        {{9600, 'N', 8, 1}, CS8, false, false, false, false},
        {{4800, 'E', 7, 2}, CS7, true, false, false, true},
        {{2400, 'O', 6, 1}, CS6, true, true, false, false},
        {{1200, 'M', 5, 1}, CS5, true, true, true, false},
        {{300, 'S', 8, 2}, CS8, true, false, true, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        termios t{};
        // These flags start switched on, so the checks below show that applyTo clears them; an
        // all-zero termios would pass even if it did nothing.
        t.c_oflag = OPOST | ONLCR;
        t.c_iflag = ICRNL;
        t.c_lflag = ICANON | ECHO;
        ASSERT_TRUE(c.s.applyTo(t)) << c.s.text();
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.s.text();
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb) << c.s.text();
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd) << c.s.text();
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.cmspar) << c.s.text();
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb) << c.s.text();
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        EXPECT_TRUE(t.c_cflag & CREAD);
        // A frame byte 0x0A must leave as 0x0A: no output processing, no
        // input translation, no canonical mode.
        EXPECT_FALSE(t.c_oflag & OPOST);
        EXPECT_FALSE(t.c_iflag & ICRNL);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
        EXPECT_EQ(::cfgetospeed(&t), ::cfgetispeed(&t));
        // With VMIN at 1 a blocking read waits for at least one byte.
        EXPECT_EQ(t.c_cc[VMIN], 1);
    }
    termios t{};
    // An unknown rate or parity letter must be refused, not replaced by a near one.
    EXPECT_FALSE((LineSettings{1234, 'N', 8, 1}.applyTo(t)));
    EXPECT_FALSE((LineSettings{9600, 'Q', 8, 1}.applyTo(t)));
}

}  // namespace
