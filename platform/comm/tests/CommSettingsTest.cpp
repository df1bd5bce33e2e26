/*
 * Runs a table of serial settings strings through the parser and checks each against its expected
 * outcome. A row with canonical text must parse, format to exactly that text, and parse back to an
 * equal value; a row with a null one must be refused.
 */
#include "platform/comm/CommSettings.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace carddesk;

struct SettingsCase {
    const char *text;
    const char *canonical;  // nullptr: refused
    // GoogleTest finds this friend by argument-dependent lookup, so failures show the input text
    // rather than the struct's raw bytes.
    friend void PrintTo(const SettingsCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }
};

class CommSettingsText : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CommSettingsText, ParsesOrRefuses)
{
    const auto &c = GetParam();
    const auto parsed = ParseCommSettings(QString::fromLatin1(c.text));
    if (!c.canonical) {
        EXPECT_FALSE(parsed.has_value()) << c.text;
        return;
    }
    // ASSERT rather than EXPECT: it leaves the test here, before the lines below dereference an
    // empty optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(FormatCommSettings(*parsed), QString::fromLatin1(c.canonical));
    EXPECT_EQ(ParseCommSettings(FormatCommSettings(*parsed)), parsed);
}

// Spelling counts, not just value: "08" and "1.0" are refused although 8 and 1 pass. Spaces around
// a field are dropped, but "9 600" is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CommSettingsText,
    ::testing::Values(
        SettingsCase{"9600,n,8,1", "9600,n,8,1"}, SettingsCase{"9600,N,8,1", "9600,n,8,1"},
        SettingsCase{"1200,E,7,2", "1200,e,7,2"}, SettingsCase{"115200,o,5,1.5", "115200,o,5,1.5"},
        SettingsCase{"110,M,4,1", "110,m,4,1"}, SettingsCase{"921600,s,6,2", "921600,s,6,2"},
        SettingsCase{"14400,n,8,1", "14400,n,8,1"}, SettingsCase{" 9600 , n , 8 , 1 ", "9600,n,8,1"},
        SettingsCase{"", nullptr}, SettingsCase{"9600", nullptr}, SettingsCase{"9600,n,8", nullptr},
        SettingsCase{"9600,n,8,1,", nullptr}, SettingsCase{"9600,n,8,1,0", nullptr},
        SettingsCase{"9600;n;8;1", nullptr}, SettingsCase{"9600,x,8,1", nullptr}, SettingsCase{"9600,nn,8,1", nullptr},
        SettingsCase{"9600,,8,1", nullptr}, SettingsCase{"9600,n,9,1", nullptr}, SettingsCase{"9600,n,3,1", nullptr},
        SettingsCase{"9600,n,08,1", nullptr}, SettingsCase{"9600,n,8,0", nullptr}, SettingsCase{"9600,n,8,3", nullptr},
        SettingsCase{"9600,n,8,1.0", nullptr}, SettingsCase{"9601,n,8,1", nullptr}, SettingsCase{"0,n,8,1", nullptr},
        SettingsCase{"-9600,n,8,1", nullptr}, SettingsCase{"+9600,n,8,1", nullptr}, SettingsCase{"96OO,n,8,1", nullptr},
        SettingsCase{"99999999999,n,8,1", nullptr}, SettingsCase{"9 600,n,8,1", nullptr}));
