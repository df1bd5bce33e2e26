#include "ComPorts.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace carddesk;

TEST(ComPortDevicePath, EnvironmentMapsElseTtyS)
{
    ::unsetenv("CARDDESK_COM3");
    EXPECT_EQ(ComPortDevicePath(3), "/dev/ttyS2");
    ::setenv("CARDDESK_COM3", "/dev/pts/7", 1);
    EXPECT_EQ(ComPortDevicePath(3), "/dev/pts/7");
    ::setenv("CARDDESK_COM3", "", 1);
    EXPECT_EQ(ComPortDevicePath(3), "/dev/ttyS2");
    ::unsetenv("CARDDESK_COM3");
    EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(9), "/dev/ttyS8");
    EXPECT_EQ(ComPortDevicePath(0), "");
    EXPECT_EQ(ComPortDevicePath(10), "");
}

TEST(ParseComPortName, OnlyComAndOneDigit)
{
    const std::pair<const char *, std::optional<int>> cases[] = {
        {"COM1", 1}, {"COM9", 9}, {" COM2 ", 2}, {"com4", 4}, {"COM0", std::nullopt},
        {"COM10", std::nullopt}, {"COMX", std::nullopt}, {"", std::nullopt}, {"LPT1", std::nullopt},
        {"COM", std::nullopt}, {"1", std::nullopt}};
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ParseComPortName(text), expected) << '"' << text << '"';
}
