/*
 * Checks the text and settings rules of the console without opening a window: parsing of the port
 * and key byte, trimming, the text shown for an arrival, log lines and the reading of Heron.ini.
 * The parsers are run over tables of input and expected result, where nullopt means the input is
 * refused. The settings tests alone touch the disk, through a fixture with its own folder.
 */
#include "heron/ConsoleRules.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace heron;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(ParseTcpPort, OnlyAWholeNumberFromOneTo65535)
{
    // clang-format off
    const std::pair<const char *, std::optional<std::uint16_t>> cases[] = {
        {"1470", 1470},   {" 1470 ", 1470}, {"1", 1},          {"65535", 65535}, {"01470", 1470},
        {"0", std::nullopt},  {"65536", std::nullopt}, {"", std::nullopt},   {"   ", std::nullopt},
        {"-1", std::nullopt}, {"+1470", std::nullopt}, {"14 70", std::nullopt}, {"1470x", std::nullopt},
        {"1.5", std::nullopt}, {"0x5BE", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    // clang-format on
    for (const auto &[text, port] : cases)
        EXPECT_EQ(ParseTcpPort(text), port) << '"' << text << '"';
}

TEST(ViewOfArrival, ShowsTheHexAndTakesTheUidOfLongArrivals)
{
    // Twelve bytes is still too short to carry a UID. The thirteenth byte, 99, makes 5 6 7 8 the
    // four bytes before the last.
    Bytes twelve{0x02, 0, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    ArrivalView v = ViewOfArrival(twelve);
    EXPECT_EQ(v.text1, "2 0 A 0 1 2 3 4 5 6 7 8 ");
    EXPECT_FALSE(v.uid);

    Bytes thirteen = twelve;
    thirteen.push_back(0x99);
    v = ViewOfArrival(thirteen);
    EXPECT_EQ(v.text1, "2 0 A 0 1 2 3 4 5 6 7 8 99 ");
    EXPECT_EQ(v.uid, (Uid{5, 6, 7, 8}));
    EXPECT_EQ(UidLogText(*v.uid), "\r\n5 6 7 8 ");
}

TEST(ViewOfArrival, AHugeArrivalIsSpeltOutOnlyAsFarAsTheCap)
{
    Bytes big(3'000'000, 0xAB);
    // This is the fifth byte from the end, so a UID starting with 04 proves it is taken from the
    // whole arrival and not from the shortened text.
    big[big.size() - 5] = 0x04;
    const ArrivalView v = ViewOfArrival(big);
    // AB and its blank take three characters for each shown byte; the note with the full count
    // comes on top.
    EXPECT_EQ(v.text1.size(), kShownArrivalBytes * 3 + std::string("... (3000000 bytes)").size());
    EXPECT_EQ(v.text1.substr(0, 6), "AB AB ");
    EXPECT_TRUE(v.text1.ends_with("... (3000000 bytes)"));
    EXPECT_EQ(v.uid, (Uid{0x04, 0xAB, 0xAB, 0xAB}));
    // An arrival of exactly the cap gets no note, and 01 prints as "1 ", two characters a byte.
    EXPECT_EQ(ViewOfArrival(Bytes(kShownArrivalBytes, 0x01)).text1.size(), kShownArrivalBytes * 2);
}

TEST(StatusLogText, ALineOfItsOwnAfterAUidLine)
{
    EXPECT_EQ(StatusLogText("Closed.", false), "Closed.\r\n");
    // A UID line is left without a line break at its end, so the status text must bring one in
    // front.
    EXPECT_EQ(StatusLogText("Closed.", true), "\r\nClosed.\r\n");
    EXPECT_EQ(ConnectingText("10.0.0.7"), "Connecting to 10.0.0.7....");
}

TEST(TrimmedAddress, BlanksAroundGoInsideStay)
{
    const std::pair<const char *, const char *> cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"  127.0.0.1\t ", "127.0.0.1"}, {"\t", ""}, {"", ""}, {"a b", "a b"}};
    for (const auto &[typed, used] : cases)
        EXPECT_EQ(TrimmedAddress(typed), used) << typed;
}

TEST(ParseKeyByte, TwoHexDigitsEitherCase)
{
    // clang-format off
    const std::pair<const char *, std::optional<std::uint8_t>> cases[] = {
        {"FF", 0xFF}, {"ff", 0xFF}, {"00", 0x00}, {"a5", 0xA5}, {"7F", 0x7F},
        {"F", std::nullopt}, {"FFF", std::nullopt}, {"G0", std::nullopt}, {"0x", std::nullopt},
        {"", std::nullopt},  {"-1", std::nullopt},
    };
    // clang-format on
    for (const auto &[text, value] : cases)
        EXPECT_EQ(ParseKeyByte(text), value) << '"' << text << '"';
}

class SettingsFile : public ::testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // settings are loaded.
    void write(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    carddesk::testing::TempFolder dir;
    std::string path = dir.file("Heron.ini");
};

TEST_F(SettingsFile, KeyByteAndAddressWithTheirFallbacks)
{
    struct Case {
        const char *file;  // nullptr: no file at all
        std::uint8_t key;
        bool malformed;
        const char *address;
    };
    // An empty KeyByte counts as absent, not as malformed. A malformed one falls back to FF but
    // leaves the address from the same file in use.
    const Case cases[] = {
        {nullptr, 0xFF, false, "192.168.1.200"},
        {"[Reader]\r\nKeyByte=A0\r\nAddress=10.0.0.7\r\n", 0xA0, false, "10.0.0.7"},
        {"[reader]\nkeybyte = 3c\n", 0x3C, false, "192.168.1.200"},
        {"[Reader]\nKeyByte=ZZ\nAddress=127.0.0.1\n", 0xFF, true, "127.0.0.1"},
        {"[Reader]\nKeyByte=FFF\n", 0xFF, true, "192.168.1.200"},
        {"[Reader]\nKeyByte=\n", 0xFF, false, "192.168.1.200"},
        {"[Other]\nKeyByte=00\nAddress=1.2.3.4\n", 0xFF, false, "192.168.1.200"},
    };
    for (const Case &c : cases) {
        // Clears the file of the case before; a missing file is no error here.
        std::filesystem::remove(path);
        if (c.file)
            write(c.file);
        const ReaderSettings s = LoadReaderSettings(path);
        EXPECT_EQ(s.keyByte, c.key) << (c.file ? c.file : "(none)");
        EXPECT_EQ(s.keyByteMalformed, c.malformed) << (c.file ? c.file : "(none)");
        EXPECT_EQ(s.address, c.address) << (c.file ? c.file : "(none)");
    }
    EXPECT_EQ(MakeSectorKey(0x3C), (Key{0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C}));
}

}  // namespace
