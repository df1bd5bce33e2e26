#include "heron/ReaderFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace heron;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct FrameCase {
    const char *name;
    // A plain function pointer without arguments, so only frames that depend on no UID or key fit
    // this table.
    ReaderFrame (*build)();
    Bytes wire;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class FixedFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FixedFrame, IsExactlyTheseBytes)
{
    EXPECT_EQ(GetParam().build(), GetParam().wire);
}

// The third byte counts the command and its data, and the last is the XOR of everything from that
// count on: for Buzzer, 02 ^ 2C ^ 0A = 24. The lambda's names become part of the test names, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Commands, FixedFrame,
    ::testing::Values(FrameCase{"Reset", ResetFrame, {0x02, 0x00, 0x01, 0x2D, 0x2C}},
                      FrameCase{"Buzzer", BuzzerFrame, {0x02, 0x00, 0x02, 0x2C, 0x0A, 0x24}},
                      FrameCase{"Request", RequestFrame, {0x02, 0x00, 0x02, 0x31, 0x52, 0x61}},
                      FrameCase{"Anticollision", AnticollisionFrame, {0x02, 0x00, 0x02, 0x32, 0x93, 0xA3}},
                      FrameCase{"Read", ReadFrame, {0x02, 0x00, 0x03, 0x38, 0x01, 0x01, 0x3B}}),
    [](const auto &p) { return std::string(p.param.name); });

struct UidCase {
    const char *name;
    Uid uid;
    Bytes select;
    Bytes authenticate;
};

void PrintTo(const UidCase &c, std::ostream *os)
{
    *os << HexByteText(c.uid);
}

class UidFrames : public ::testing::TestWithParam<UidCase> {};

TEST_P(UidFrames, CarryTheUidAndFoldItIntoTheCheckByte)
{
    EXPECT_EQ(SelectFrame(GetParam().uid), GetParam().select);
    EXPECT_EQ(AuthenticateFrame(GetParam().uid), GetParam().authenticate);
}

INSTANTIATE_TEST_SUITE_P(
    Uids, UidFrames,
    ::testing::Values(
        UidCase{"AllZero",
                {0, 0, 0, 0},
                {0x02, 0x00, 0x06, 0x33, 0x93, 0x00, 0x00, 0x00, 0x00, 0xA6},
                {0x02, 0x00, 0x07, 0x37, 0x60, 0x01, 0x00, 0x00, 0x00, 0x00, 0x51}},
        UidCase{"DeadBeef",
                {0xDE, 0xAD, 0xBE, 0xEF},
                {0x02, 0x00, 0x06, 0x33, 0x93, 0xDE, 0xAD, 0xBE, 0xEF, 0xA6 ^ 0xDE ^ 0xAD ^ 0xBE ^ 0xEF},
                {0x02, 0x00, 0x07, 0x37, 0x60, 0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0x51 ^ 0xDE ^ 0xAD ^ 0xBE ^ 0xEF}},
        UidCase{"BytesEqualToTheCheckConstants",
                {0x04, 0xA6, 0x51, 0xFF},
                {0x02, 0x00, 0x06, 0x33, 0x93, 0x04, 0xA6, 0x51, 0xFF, 0xA6 ^ 0x04 ^ 0xA6 ^ 0x51 ^ 0xFF},
                {0x02, 0x00, 0x07, 0x37, 0x60, 0x01, 0x04, 0xA6, 0x51, 0xFF, 0x51 ^ 0x04 ^ 0xA6 ^ 0x51 ^ 0xFF}}),
    [](const ::testing::TestParamInfo<UidCase> &p) { return std::string(p.param.name); });

TEST(LoadKeyFrame, HasLengthSevenAndEndsWithTheKeyFoldedIntoItsConstant)
{
    // Six equal bytes cancel out in pairs, so the first two keys both end in 32. The third gives
    // 33, and the fourth folds to 32 itself and gives 00.
    const Key keys[] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                        {0, 0, 0, 0, 0, 0},
                        {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
                        {0x32, 0x01, 0x80, 0x7F, 0x10, 0xEE}};
    for (const Key &k : keys) {
        const ReaderFrame f = LoadKeyFrame(k);
        // Fatal, because the ranges below would run past the end of a shorter frame.
        ASSERT_EQ(f.size(), 11u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x02, 0x00, 0x07, 0x35}));
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(k.begin(), k.end()));
        // The start value is the length and command already folded: 07 ^ 35 = 32.
        std::uint8_t c = 0x32;
        for (std::uint8_t b : k)
            c ^= b;
        EXPECT_EQ(f.back(), c);
    }
}

TEST(ActionBytes, SendTheFramesOfEachButtonBackToBack)
{
    const Uid uid{0x11, 0x22, 0x33, 0x44};
    const Key key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto join = [](std::initializer_list<ReaderFrame> frames) {
        Bytes out;
        for (const auto &f : frames)
            out.insert(out.end(), f.begin(), f.end());
        return out;
    };
    const std::pair<ReaderAction, Bytes> cases[] = {
        {ReaderAction::Reset, join({ResetFrame()})},
        {ReaderAction::Buzzer, join({BuzzerFrame()})},
        {ReaderAction::Request, join({RequestFrame(), AnticollisionFrame()})},
        {ReaderAction::Select, join({SelectFrame(uid), LoadKeyFrame(key), AuthenticateFrame(uid)})},
        {ReaderAction::Read, join({ReadFrame()})},
    };
    for (const auto &[action, bytes] : cases)
        EXPECT_EQ(ActionBytes(action, uid, key), bytes) << static_cast<int>(action);
    // Two frames of six bytes here, then 10 + 11 + 11 = 32 for select, load key and authenticate.
    EXPECT_EQ(ActionBytes(ReaderAction::Request, uid, key).size(), 12u);
    EXPECT_EQ(ActionBytes(ReaderAction::Select, uid, key).size(), 10u + 11u + 11u);
}

TEST(BuildFrame, RefusesDataItsLengthByteCannotCount)
{
    const Bytes fits(254, 0x5A);
    ASSERT_TRUE(BuildFrame(0x40, fits));
    EXPECT_EQ(BuildFrame(0x40, fits)->size(), 259u);
    EXPECT_EQ((*BuildFrame(0x40, fits))[2], 0xFF);
    const Bytes tooLong(255, 0x5A);
    EXPECT_FALSE(BuildFrame(0x40, tooLong));
}

TEST(HexByteText, UpperCaseNoLeadingZeroEachGroupFollowedByABlank)
{
    const std::pair<Bytes, std::string> cases[] = {
        {{}, ""},
        {{0x00}, "0 "},
        {{0x0A}, "A "},
        {{0xA3}, "A3 "},
        {{0x02, 0x00, 0x0A, 0xFF}, "2 0 A FF "},
        {{0x10, 0x04, 0xF0, 0x0F}, "10 4 F0 F "},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(HexByteText(bytes), text);
    EXPECT_EQ(HexByteText(Bytes{0x02, 0x00, 0x0A, 0xFF}).size(), 9u);
}

TEST(UidOfReply, TheFourBytesBeforeTheLastOfAnArrivalLongerThanTwelve)
{
    const auto counting = [](std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(i + 1);  // byte k (from 1) is k
        return b;
    };
    struct Case {
        std::size_t n;
        std::optional<Uid> uid;
    };
    // Twelve bytes give no UID and thirteen give bytes 9 to 12. At 300 the values wrap at 256, so
    // 296 to 299 are stored as 40 to 43.
    const Case cases[] = {
        {0, std::nullopt},
        {1, std::nullopt},
        {5, std::nullopt},
        {12, std::nullopt},
        {13, Uid{9, 10, 11, 12}},
        {20, Uid{16, 17, 18, 19}},
        {300, Uid{static_cast<std::uint8_t>(296), static_cast<std::uint8_t>(297), static_cast<std::uint8_t>(298),
                  static_cast<std::uint8_t>(299)}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UidOfReply(counting(c.n)), c.uid) << c.n;
}

}  // namespace
