/*
 * Checks that all 256 byte values become one character each and convert back unchanged, and that a
 * character too large for a byte becomes "?".
 */
#include "platform/comm/AnsiText.h"

#include <gtest/gtest.h>

using namespace carddesk;

namespace {

TEST(AnsiText, EveryByteSurvivesTheRoundTrip)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = TextFromBytes(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(text.at(0xE9).unicode(), 0xE9);
    EXPECT_EQ(BytesFromText(text), all);
    EXPECT_EQ(BytesFromText(QStringLiteral("a\u4e2db")), QByteArray("a?b"));
}

}  // namespace
